#pragma once

// Makes the main window able to open the SQL editor ("Twnd_welk_Query") and the query
// history window ("Twnd_welk_History"). Call before the main window is created.
void registerScriptWindows();
