#pragma once

class QueryHistory;

// The program's one query history, over the data module's HistoryList and history file.
// Created on first use; raises LayerError while there is no data module. Single thread.
QueryHistory &programHistory();
// The history if it was created, else nullptr (never creates one).
QueryHistory *existingProgramHistory();
// Starts writing pending entries to the history file, without waiting; does nothing when no
// history was created.
void flushProgramHistory();
// Flushes and drops the history. Call it before the data module goes away (at exit, and in
// tests between data modules): the history refers to the data module's list.
void releaseProgramHistory();
