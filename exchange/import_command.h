#pragma once

#include <QStringList>

// welkor-run --import FILE --table NAME [--mode append|append-update|update] [--separator S]
// [--only-null] [--header|--no-header] [--encoding E] [--decimal M] [--date-order O] [--dry-run]
// [--schema S] [--connection-file FILE] [CONNECTION]: sniffs what no option gives, runs the
// import engine as the wizard would with fields assigned by name, and prints the log lines,
// what was sniffed first.
bool isImportCommand(const QStringList &arguments);
// Exit status: 0 when nothing was refused, 1 when the log holds an error, 2 for a usage or
// connection error. Needs a QCoreApplication.
int runImportCommand(const QStringList &arguments);
