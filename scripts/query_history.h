#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The query history: every successful statement, newest first, as plain lines (a header line
// "[<date time> - <database> (<s> s / <rows> rows)]" followed by the statement's lines), kept
// in a list the caller owns and stored in the history file with CR LF line ends, UTF-8, mode
// 0600 (statements may hold passwords).
//
// Writing is coalesced: the first add writes at once, later ones only when the write interval
// has passed since the last write; flush() writes whatever is pending. Writes go to a thread
// of the object's own (a flush to disk can take long while the disk is busy, and the window
// thread must not wait for it); flush() waits for them. The file is replaced atomically (a
// SafeFile), so it always holds either the old or the new history. Each write takes a lock
// beside the file and puts the new entries above what the file holds then, so that programs
// writing at once keep each other's entries; a file that is gone gets the whole list. A failed
// write keeps the lines in memory for the next attempt and is reported: writeError() and the
// failure handler. The object is used from one thread; it must not outlive the list it was
// given.
class QueryHistory
{
public:
    QueryHistory(QStringList &lines, QString filePath);
    ~QueryHistory(); // flushes
    QueryHistory(const QueryHistory &) = delete;
    QueryHistory &operator=(const QueryHistory &) = delete;

    // Records a successful statement at the top of the history.
    void add(const QString &statement,
             qint64 rows,
             qint64 milliseconds,
             const QString &database,
             const QDateTime &when = QDateTime::currentDateTime());
    // Writes the file now if anything changed since the last write, and waits until it is
    // written. Call it before the program exits.
    void flush();
    // Starts writing the file if anything changed since the last write, without waiting. Call
    // it at the end of every run.
    void startFlush();
    // Returns when the writes started so far have ended.
    void waitForWrites();
    // At most one write per interval while statements are being added (default 500 ms).
    void setWriteInterval(int ms) { m_writeInterval = ms; }
    // True while the list holds entries the file does not have yet.
    bool hasPendingWrite() const;
    const QString &filePath() const { return m_filePath; }
    // Why the last write failed; "" when it succeeded or none has ended yet.
    QString writeError() const;
    // Called on the writing thread with the message when a write fails, once until a write
    // succeeds again.
    void setWriteFailureHandler(std::function<void(const QString &message)> handler);

    // Called with the new entry's lines (header first) after each add; the history window
    // shows them at its top.
    std::function<void(const QStringList &entryLines)> onAdded;

    // The lines of one entry: the header line, then the statement split at its line breaks.
    static QStringList entryLines(const QString &statement,
                                  qint64 rows,
                                  qint64 milliseconds,
                                  const QString &database,
                                  const QDateTime &when);

private:
    class Writer;
    void write();

    QStringList &m_lines;
    QStringList m_unsubmitted; // lines added since the last write began, newest first
    std::function<void(const QString &)> m_onWriteFailed;
    QString m_filePath;
    int m_writeInterval = 500;
    quint64 m_version = 0;      // changes of the list so far
    QElapsedTimer m_sinceWrite; // invalid until the first write attempt
    std::unique_ptr<Writer> m_writer;
};
