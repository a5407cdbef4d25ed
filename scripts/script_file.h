#pragma once

#include <QString>

// Script and text files of the SQL editor: UTF-8 on disk with CR LF line ends (the last line
// ended too), LF in memory.

// The file's text with every line break (CR LF, LF or CR) turned into LF. Raises
// std::runtime_error naming the file when it cannot be read.
QString readScriptFile(const QString &path);

// Writes the text, every line break as CR LF and the last line ended, through a SafeFile (the
// old file stays unless the new one is complete). Raises FileWriteError naming the file when
// it cannot be written.
void writeScriptFile(const QString &path, const QString &text);

// The autosave file of editor #1: loading gives "" on any failure; saving creates the folder
// when missing, never raises, and returns why it failed ("" when it was written).
QString loadAutosave(const QString &path);
QString saveAutosave(const QString &path, const QString &text) noexcept;
