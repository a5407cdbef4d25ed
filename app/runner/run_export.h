#pragma once

#include "exchange/csv_writer.h"

#include <QString>
#include <QStringList>

#include <functional>

class Connection;
class QCommandLineParser;

// The headless runner's export: the result of a script's last row-returning statement written
// to a file by the same writers as the export wizard.
struct ExportRequest
{
    bool active = false; // --export was given
    bool xml = false;    // else CSV
    QString file;
    CsvOptions csv;
    QString error; // a usage error, "" when the options are fine
};

// Adds --export FORMAT FILE's options: --export, --separator, --quote, --bom, --rfc4180.
void addExportOptions(QCommandLineParser &parser);
// The command line without the FILE that follows "--export FORMAT" (the parser takes one
// value per option); the file goes to file ("" when absent).
QStringList takeExportFile(QStringList arguments, QString &file);
// Reads the options after parsing.
ExportRequest readExportRequest(const QCommandLineParser &parser, const QString &file);

// Runs the script's statements in order; the last one that returns rows is exported to the
// file, which appears only when the script ran to its end. Messages go to report (one line
// each); the last is "Exported rows: N". Returns the runner's exit status: 0, 1 for a failed
// statement, 2 when nothing was exported for another reason.
int runExport(Connection &connection,
              QString script,
              const ExportRequest &request,
              const std::function<void(const QString &line)> &report);
