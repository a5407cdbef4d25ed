// Runs a script in an SQL editor window (offscreen unless a platform is set) on a database and
// exits when the run's summary shows; prints the run time (until the summary shows, and until
// the events the run left are done), the largest gap between two turns of the event loop
// during the run, the result buffer's size and the process's peak resident memory. The window
// records every statement in the query history file, as it always does; the file is in the user
// data folder, so point XDG_DATA_HOME elsewhere for a benchmark. --no-outline: the run fills no
// Outline; --file: the script runs through Execute File, read while it runs, never loaded into
// the editor. Usage: bench_gui_editor [--column] [--no-outline] [--file] CONNECTION SCRIPT

#include "common/huge_page_start.h"
#include "common/ui/text_control.h"
#include "scripts/history_service.h"
#include "scripts/ui/outline_model.h"
#include "scripts/ui/result_buffer_page.h"
#include "scripts/ui/sql_editor_window.h"
#include "session/data_module.h"
#include "session/db_error.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // KiB on Linux
}

} // namespace

int main(int argc, char **argv)
{
    // As the program starts (app/main.cpp).
    const bool hugePages = startWithHugePages(argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("welkor"));

    QStringList args = QCoreApplication::arguments().mid(1);
    const bool column = args.removeAll(QStringLiteral("--column")) > 0;
    const bool noOutline = args.removeAll(QStringLiteral("--no-outline")) > 0;
    const bool executeFile = args.removeAll(QStringLiteral("--file")) > 0;
    if (args.size() != 2) {
        std::fprintf(stderr,
                     "usage: bench_gui_editor [--column] [--no-outline] [--file] CONNECTION "
                     "SCRIPT\n");
        return 2;
    }
    QString script;
    if (!executeFile) {
        QFile file(args.at(1));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(args.at(1)));
            return 2;
        }
        script = QString::fromUtf8(file.readAll());
    }

    Tdm_welk_Main data(defaultHistoryPath());
    data.ConnectionDescription = QStringLiteral("bench");
    data.Database.setConnectionString(args.at(0));
    try {
        data.Database.open();
    } catch (const DbError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 2;
    }
    Options = TSessionOptions();
    Options.ClearBuffer = 1;
    Options.FormatType = column ? 1 : 0;

    int status = 0;
    {
        Twnd_welk_Query window;
        window.openEditor(2); // not editor #1: no autosave file
        window.resize(900, 700);
        window.show();
        window.setOutlineFilled(!noOutline);
        window.Editor->setText(script);
        QCoreApplication::processEvents();
        const auto start = std::chrono::steady_clock::now();
        // A 1 ms timer shows how long the event loop is kept from turning.
        auto last = start;
        std::chrono::steady_clock::duration largestGap{};
        std::chrono::steady_clock::time_point largestGapEnd = start;
        QTimer turns;
        turns.setTimerType(Qt::PreciseTimer);
        QObject::connect(&turns, &QTimer::timeout, [&] {
            const auto now = std::chrono::steady_clock::now();
            if (now - last > largestGap) {
                largestGap = now - last;
                largestGapEnd = now;
            }
            last = now;
        });
        turns.start(1);
        std::chrono::steady_clock::time_point shown;
        QEventLoop loop;
        QObject::connect(&window, &Twnd_welk_Query::runFinished, &loop, [&] {
            shown = std::chrono::steady_clock::now();
            loop.quit();
        });
        window.updateCommands();
        if (executeFile)
            window.executeFile(args.at(1));
        else
            window.acExecute->trigger();
        // The run goes on off the window thread; the summary shows when it has finished.
        if (window.running())
            loop.exec();
        else
            shown = std::chrono::steady_clock::now();
        turns.stop();
        // The stretch from the last turn until the summary showed kept the loop busy too.
        if (shown - last > largestGap) {
            largestGap = shown - last;
            largestGapEnd = shown;
        }
        // Then the events it left: the buffer's repaint and caret update.
        QCoreApplication::processEvents();
        const double seconds = std::chrono::duration<double>(shown - start).count();
        const double settled
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        window.resultPage().flush();
        const qint64 bufferBytes = window.Buffer->length();
        std::printf("seconds %.3f\n", seconds);
        std::printf("settled_seconds %.3f\n", settled);
        std::printf("max_gap_ms %.1f\n",
                    std::chrono::duration<double, std::milli>(largestGap).count());
        // Where it ended, from Execute: 0 near the start, seconds near the end.
        std::printf("max_gap_end_seconds %.3f\n",
                    std::chrono::duration<double>(largestGapEnd - start).count());
        std::printf("buffer_bytes %lld\n", static_cast<long long>(bufferBytes));
        std::printf("buffer_lines %d\n", window.Buffer->lines());
        std::printf("summary %s\n", qPrintable(window.runStatusText()));
        std::printf("outline_rows %d\n", window.outlineModel().outline().size());
        std::printf("peak_rss_kib %ld\n", peakResidentKiB());
        std::printf("huge_pages %s\n", hugePages ? "asked" : "not asked");
        if (!window.runStatusText().startsWith(QLatin1String("Done:"))
            || !window.runStatusText().contains(QLatin1String(" 0 errors")))
            status = 1;
    }
    releaseProgramHistory();
    return status;
}
