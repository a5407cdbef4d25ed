#pragma once

// Plugs the BLOB editor and the export and import wizards into the table window's commands.
// Call once at start-up, before the first table window opens.
void registerTableWindowTools();
