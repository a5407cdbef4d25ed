#pragma once

#include "scripts/result_page.h"

#include <QString>
#include <QStringEncoder>

#include <vector>

// A result page for the headless runner: the buffer's lines are streamed, UTF-8, to one file
// descriptor (every line break, inner ones included, written as LF, or as CR LF when asked),
// message-list entries go as lines "#<number>: <message> [<statement>]" to another. Nothing is
// kept but a count of the lines and the last run status. Output is written in large blocks;
// before anything goes to the error descriptor the pending output is written, so a terminal
// shows both in order.
class StreamResultPage : public ResultPage
{
public:
    StreamResultPage(int outFd, int errFd, bool crlf);
    ~StreamResultPage() override;
    StreamResultPage(const StreamResultPage &) = delete;
    StreamResultPage &operator=(const StreamResultPage &) = delete;

    void addLine(const QString &text) override;
    void addText(const QString &text) override;
    void addUtf8Line(QByteArrayView text) override;
    void showRunStatus(const QString &text) override { m_status = text; }
    void clearBuffer() override { m_lines = 0; }
    void markStatementStart() override {}
    void addMessageEntry(int number,
                         const ScriptSpan &span,
                         const QString &message,
                         const QString &statement) override;
    void clearMessageList() override {}
    void caretToLastLine() override {}
    void suspendUpdates() override {}
    void resumeUpdates() override {}
    qint64 lineCount() const override { return m_lines; }

    const QString &runStatus() const { return m_status; }
    // Writes one line (LF-ended) to the error descriptor, after the pending output.
    void writeError(const QString &line);
    // Writes the pending output; false once any write to the output has failed.
    bool flush();
    bool failed() const { return m_failed; }

private:
    void put(QStringView text, bool closeLine);
    void put(QByteArrayView text, bool closeLine);
    // The line ends of the bytes just placed at start..end, counted and made what is asked for.
    char *finishBreaks(char *start, char *end);
    // CR LF output: every break made CR LF. LF output: every CR LF and lone CR made LF.
    char *normalizeBreaks(char *start, char *end, qint64 *lines) const;
    static char *crToLf(char *start, char *end);
    void endLine();
    void reserve(qsizetype bytes);
    static bool writeAll(int fd, const char *data, qsizetype size);

    int m_outFd;
    int m_errFd;
    bool m_crlf;
    bool m_failed = false;
    qint64 m_lines = 0;
    QString m_status;
    QStringEncoder m_encoder{QStringEncoder::Utf8};
    std::vector<char> m_buffer;
    qsizetype m_used = 0;
};
