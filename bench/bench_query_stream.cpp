// Streams "select * from t" of an N-row SQLite table through Query, reading every field as
// text, and prints rows per second and the process's peak resident memory.
// Usage: bench_query_stream [rows=1000000]

#include "session/connection.h"
#include "session/query.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// ru_maxrss is a high-water mark that never falls, so the figure after the stream shows growth
// only where streaming needed more than the build did.
long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // KiB on Linux
}

// Shared by open, exec, prepare and step, so it accepts their different success codes: SQLITE_DONE
// and SQLITE_ROW come from step, SQLITE_OK from the others.
bool check(sqlite3 *db, int rc, const char *what)
{
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW)
        return true;
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    return false;
}

// Writes the table with one prepared insert inside one transaction.
bool buildDatabase(const QByteArray &path, long rows)
{
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open(path.constData(), &raw);
    // Takes ownership before the check, because sqlite3_open usually leaves a handle even when it
    // fails, and that one has to be closed too.
    const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> db(raw, sqlite3_close);
    if (!check(raw, rc, "open"))
        return false;
    // The trailing BEGIN opens the transaction that the COMMIT at the end closes; without it
    // SQLite would commit each insert on its own, and the build would take far longer.
    if (!check(raw,
               sqlite3_exec(raw,
                            "CREATE TABLE t (id integer PRIMARY KEY, name varchar(40), "
                            "amount real, created datetime, note text, qty integer);"
                            "BEGIN",
                            nullptr,
                            nullptr,
                            nullptr),
               "create"))
        return false;
    sqlite3_stmt *rawInsert = nullptr;
    if (!check(raw,
               sqlite3_prepare_v2(raw,
                                  "INSERT INTO t VALUES (?1, ?2, ?3, "
                                  "datetime(?4, 'unixepoch'), ?5, ?6)",
                                  -1,
                                  &rawInsert,
                                  nullptr),
               "prepare"))
        return false;
    // Declared after db, so finalized before it: sqlite3_close refuses to close a connection that
    // still has statements.
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> insert(rawInsert,
                                                                        sqlite3_finalize);
    char name[64];
    char note[128];
    for (long i = 1; i <= rows; ++i) {
        std::snprintf(name, sizeof name, "customer %ld", i);
        std::snprintf(note, sizeof note, "note for row %ld: delivered in %ld parts", i, i % 7 + 1);
        sqlite3_bind_int64(rawInsert, 1, i);
        // SQLITE_TRANSIENT makes SQLite copy the text, as the same buffer is overwritten for the
        // next row.
        sqlite3_bind_text(rawInsert, 2, name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(rawInsert, 3, double(i) * 1.25);
        sqlite3_bind_int64(rawInsert, 4, 1704067200 + i * 37);
        // Every tenth note is NULL.
        if (i % 10 == 0)
            sqlite3_bind_null(rawInsert, 5);
        else
            sqlite3_bind_text(rawInsert, 5, note, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(rawInsert, 6, i % 100);
        if (!check(raw, sqlite3_step(rawInsert), "insert"))
            return false;
        // A stepped statement must be reset before it takes new bindings. Reset keeps the old
        // ones, which is why every tenth row binds NULL explicitly.
        sqlite3_reset(rawInsert);
    }
    return check(raw, sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), "commit");
}

} // namespace

int main(int argc, char **argv)
{
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    // atol gives 0 for text that is no number, so such an argument ends here along with zero and
    // negative counts.
    if (rows <= 0) {
        std::fprintf(stderr, "usage: %s [rows]\n", argv[0]);
        return 2;
    }
    // Removes the directory and the database in it on return; db is declared later and so is
    // destroyed first.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString path = dir.filePath(QStringLiteral("bench.db"));

    auto start = std::chrono::steady_clock::now();
    if (!buildDatabase(path.toUtf8(), rows))
        return 1;
    const double buildSeconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peakAfterBuild = peakResidentKiB();

    Connection db;
    db.setConnectionString(QStringLiteral("Data Source=") + path);
    long fetched = 0;
    qint64 characters = 0;
    // Restarted here, so the stream time includes opening the connection and the query but not the
    // build.
    start = std::chrono::steady_clock::now();
    try {
        db.open();
        Query query(&db);
        query.setSql(QStringLiteral("select * from t"));
        query.open();
        const int fields = query.fieldCount();
        while (!query.eof()) {
            for (int i = 0; i < fields; ++i)
                characters += query.text(i).size();
            ++fetched;
            query.next();
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    const double streamSeconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("rows:                    %ld\n", fetched);
    std::printf("characters read:         %lld\n", static_cast<long long>(characters));
    std::printf("build:                   %.2f s\n", buildSeconds);
    std::printf("stream:                  %.2f s (%.0f rows/s)\n",
                streamSeconds,
                double(fetched) / streamSeconds);
    std::printf("peak RSS after build:    %ld KiB\n", peakAfterBuild);
    std::printf("peak RSS after stream:   %ld KiB\n", peakResidentKiB());
    // A short read counts as a failure even when no exception was thrown.
    return fetched == rows ? 0 : 1;
}
