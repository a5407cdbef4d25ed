#pragma once

// Lowers the calling thread's scheduling priority a little, so that work it does in the
// background (a script run, filling a document) never keeps the window thread from the CPU.
// Does nothing where threads have no priority of their own.
void lowerThisThreadsPriority();
