#pragma once

#include "scripts/result_page.h"

#include <QByteArray>
#include <QMap>
#include <QPixmap>
#include <QString>

#include <functional>
#include <memory>

class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class TextControl;

// The result page of an SQL editor window: the result buffer (a text control), the message
// list below it and, through a callback, the run status. Lines are collected and handed to
// the control in large blocks, so a long listing costs a few appends instead of one per row;
// marks wait until their line exists. lineCount() counts every line given, flushed or not.
// While updates are suspended nothing shows anyway: a long output then goes into a document
// of its own that a thread of the page fills (indexing its lines and growing the document
// there, not on the window thread) from large pieces the page collects, and that document
// takes the control's place when updates resume. The control is read-only meanwhile.
class ResultBufferPage : public ResultPage
{
public:
    // Marks in the buffer's gutter: a statement's first line, an error heading.
    static constexpr int StatementMark = 10;
    static constexpr int ErrorMark = 11;
    // Bytes (UTF-8) collected before they go to the control (or, suspended, before the
    // document being filled is started).
    static constexpr qsizetype FlushSize = 256 * 1024;
    // Columns of the message list; the last one is hidden and holds the buffer line.
    enum Column { NumberColumn, ScriptLineColumn, MessageColumn, StatementColumn, LineColumn };
    // The statement's ScriptSpan, kept with each entry.
    static constexpr int SpanRole = Qt::UserRole + 1;
    static ScriptSpan entrySpan(const QTreeWidgetItem *item);

    ResultBufferPage(TextControl *buffer,
                     QTreeWidget *list,
                     QSplitter *splitter,
                     std::function<void(const QString &)> showStatus);
    ~ResultBufferPage() override;
    ResultBufferPage(const ResultBufferPage &) = delete;
    ResultBufferPage &operator=(const ResultBufferPage &) = delete;

    void addLine(const QString &text) override;
    void addUtf8Line(QByteArrayView text) override;
    void addJoinedUtf8Lines(const QByteArray &joined, qint64 lines) override;
    qint64 backlog() const override;
    void settle() override;
    void showRunStatus(const QString &text) override;
    void clearBuffer() override;
    void markStatementStart() override;
    void addMessageEntry(int number,
                         const ScriptSpan &span,
                         const QString &message,
                         const QString &statement) override;
    void clearMessageList() override;
    void caretToLastLine() override;
    void suspendUpdates() override;
    void resumeUpdates() override;
    qint64 lineCount() const override { return m_lines; }

    // Hands the collected lines and the marks whose lines now exist to the control.
    void flush();
    // Takes the line count from the control again (the user may have edited the buffer).
    void resync();

    // The pictures of the marks (also the message list's entry image).
    static QPixmap markImage(int mark);

private:
    class Loader;
    // What a document holds besides its text, read from one and given to the next.
    struct DocumentSettings
    {
        long codePage = 0;
        long eolMode = 0;
        long tabWidth = 0;
        long indent = 0;
        long useTabs = 0;
        long tabIndents = 0;
        long backspaceUnindents = 0;
        long readOnly = 0;
    };

    void append(QByteArrayView text);
    void placeMark(qint64 line, int mark);
    void flushIfDue();
    void handToLoader();
    qsizetype pieceBytes() const;
    void startLoader();
    void finishLoader();
    void dropLoader();
    bool hasPending() const { return !m_batch.isEmpty() || m_loader; }
    void useUnstyledDocument();
    DocumentSettings documentSettings() const;
    void applyDocumentSettings(const DocumentSettings &settings);
    void setDocument(void *document, const DocumentSettings &settings);

    TextControl *m_buffer;
    void *m_originalDocument = nullptr; // the control's own document, given back at the end
    QTreeWidget *m_list;
    QSplitter *m_splitter;
    std::function<void(const QString &)> m_showStatus;
    QByteArray m_batch;               // UTF-8
    std::unique_ptr<Loader> m_loader; // while suspended, the document being filled
    qint64 m_handed = 0;              // bytes handed to the loader
    DocumentSettings m_settings;      // the control's document's, while the loader fills
    QMap<qint64, int> m_carriedMarks; // 0-based line -> marks, of the text handed to the loader
    qint64 m_lines = 0;
    QMap<qint64, int> m_pendingMarks; // 0-based line -> mark
    int m_suspended = 0;
    int m_listHeight = 0;
};
