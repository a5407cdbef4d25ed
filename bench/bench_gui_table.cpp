// Opens the Data tab of a table window (offscreen unless a platform is set) on a table and
// times what a user waits for: the first rows painted, the last row painted after a jump to
// the end, a click on a column title until the sorted rows are painted, a prefix search until
// the found rows are painted. Prints the seconds and the process's peak resident memory.
// Usage: bench_gui_table CONNECTION TABLE SORT_COLUMN PREFIX (TABLE as "schema.table" on a
// server), CONNECTION any connection string, e.g. the native PostgreSQL provider's.

#include "browse/ui/table_data_model.h"
#include "browse/ui/table_window.h"
#include "session/data_module.h"
#include "session/db_error.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>

#include <sys/resource.h>

#include <cstdio>

namespace {

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // KiB on Linux
}

// CPU seconds of the process so far: on a loaded machine the wall time says little.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the grid's paints.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Runs the event loop until the window reads nothing off its thread and the grid has painted
// once more since; the seconds since timer started. A server's rows may come after the first
// paint of an empty grid.
double
untilPainted(PaintCounter &counter, const QElapsedTimer &timer, const Twnd_welk_Table &window)
{
    int before = counter.paints;
    while (timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (window.loading())
            before = counter.paints;
        else if (counter.paints != before)
            break;
    }
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("welkor"));
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: bench_gui_table CONNECTION TABLE SORT_COLUMN PREFIX\n");
        return 2;
    }
    Tdm_welk_Main data(QString{});
    data.Database.setConnectionString(args.at(0));
    try {
        data.Database.open();
    } catch (const DbError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 2;
    }
    int status = 0;
    try {
        Twnd_welk_Table window;
        window.resize(900, 700);
        window.show();
        QCoreApplication::processEvents();
        PaintCounter counter;
        window.dbg->viewport()->installEventFilter(&counter);

        double cpu[5];
        cpu[0] = cpuSeconds();
        QElapsedTimer timer;
        timer.start();
        // "schema.table" or "table".
        const QString named = args.at(1);
        const qsizetype dot = named.indexOf(QLatin1Char('.'));
        window.loadObject(dot < 0 ? DbObject{okTable, {}, named}
                                  : DbObject{okTable, named.left(dot), named.mid(dot + 1)});
        window.pc->setCurrentWidget(window.tsData);
        const double opened = untilPainted(counter, timer, window);
        const int rows = window.model()->rowCount();
        cpu[1] = cpuSeconds();

        timer.restart();
        window.dbg->scrollToBottom();
        window.dbg->setCurrentIndex(window.model()->index(rows - 1, 0));
        const double scrolled = untilPainted(counter, timer, window);
        const QString last = window.model()->index(rows - 1, 0).data().toString();
        cpu[2] = cpuSeconds();

        const int column = window.Table.fieldIndex(args.at(2));
        timer.restart();
        window.dbgTitleBtnClick(column);
        const double sorted = untilPainted(counter, timer, window);
        const QString top = window.model()->index(0, column).data().toString();
        cpu[3] = cpuSeconds();

        timer.restart();
        window.dbg->setCurrentIndex(window.model()->index(0, column));
        window.feEnter();
        window.fe->setText(args.at(3));
        window.applySearch();
        const double searched = untilPainted(counter, timer, window);
        cpu[4] = cpuSeconds();

        std::printf("rows %d\n", rows);
        std::printf("paged %s\n", window.Table.paged() ? "yes" : "no");
        std::printf("open_seconds %.3f\n", opened);
        std::printf("scroll_seconds %.3f\n", scrolled);
        std::printf("last_row_id %s\n", qPrintable(last));
        std::printf("sort_seconds %.3f\n", sorted);
        std::printf("sorted_top %s\n", qPrintable(top));
        std::printf("search_seconds %.3f\n", searched);
        std::printf("found_rows %d\n", window.model()->rowCount());
        std::printf("cpu_seconds open %.3f scroll %.3f sort %.3f search %.3f\n",
                    cpu[1] - cpu[0],
                    cpu[2] - cpu[1],
                    cpu[3] - cpu[2],
                    cpu[4] - cpu[3]);
        std::printf("peak_rss_kib %ld\n", peakResidentKiB());
        // Hidden while all of it is still there: the grid asks its model on the way out.
        window.hide();
    } catch (const DbError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        status = 1;
    }
    return status;
}
