#pragma once

#include "scripts/script_splitter.h"

#include <QString>
#include <QStringDecoder>

#include <functional>
#include <optional>

class QIODevice;

// Reads a script from a device (a file, a pipe, standard input) in blocks and hands out its
// statements one at a time by the splitter's rules, so that a script of any size runs while it
// is read: memory holds the statement being read and a block, never the script. The same
// statements, numbers and errors as ScriptSplitter over the whole text, whatever the block
// size. Text is UTF-8; line breaks become CR LF as the splitter makes them.
class ScriptStream
{
public:
    // A statement longer than this (in characters) ends the run: nothing shorter is as large,
    // and an endless input (/dev/zero) would otherwise be read forever.
    static constexpr qsizetype MaxStatementChars = qsizetype(256) << 20;

    explicit ScriptStream(QIODevice &device,
                          qint64 blockBytes = qint64(1) << 20,
                          qsizetype maxStatementChars = MaxStatementChars);

    // The next statement, or std::nullopt at the end of the script. Raises SplitError as the
    // splitter does, and for a statement over the limit or a read that fails; the stream is at
    // its end after that.
    std::optional<SqlStatement> next();

    int count() const { return m_count; }
    // Called before a read of a sequential device that has nothing to give yet: the output of
    // what ran so far is written before the input is waited for.
    void setBeforeWait(std::function<void()> beforeWait) { m_beforeWait = std::move(beforeWait); }

private:
    // Reads at least `wanted` more characters (or to the end) onto the window.
    void readMore(qsizetype wanted);
    void appendNormalized(QStringView text);
    [[noreturn]] void throwTooLong();

    QIODevice &m_device;
    qint64 m_blockBytes;
    qsizetype m_maxStatementChars;
    QStringDecoder m_decoder;
    // The text from the start of the statement being read to what has been read, line breaks
    // normalised; the splitter holds it while it scans.
    QString m_window;
    qsizetype m_windowSize = 0;      // the window's own length while the splitter holds it
    qsizetype m_used = 0;            // the window's characters the statements handed out took
    ScriptSpan m_origin{1, 0, 1, 0}; // where the window starts in the script
    std::optional<ScriptSplitter> m_splitter;
    bool m_pendingCr = false; // a CR ended the last block: its LF may start the next
    bool m_eof = false;
    bool m_finished = false;
    int m_count = 0;
    std::function<void()> m_beforeWait;
};
