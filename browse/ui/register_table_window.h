#pragma once

// Makes the main window able to open table and view windows ("Twnd_welk_Table"). Call before
// the main window is created.
void registerTableWindow();
