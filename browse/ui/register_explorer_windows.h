#pragma once

// Makes the main window create the object explorer in its panel and open the procedure window
// ("Twnd_welk_Proc"). Call before the main window is created.
void registerExplorerWindows();
