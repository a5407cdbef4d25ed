#include "scripts/ui/result_buffer_page.h"

#include "common/append_utf8.h"
#include "common/background_priority.h"
#include "common/ui/text_control.h"

#include <QPainter>
#include <QPainterPath>
#include <QSplitter>
#include <QTreeWidget>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

// Scintilla's interface for filling a document away from the window thread, as
// SCI_CREATELOADER hands it out (QScintilla does not ship its header, so it is declared here
// as Scintilla declares it, global name included). The document has no view yet, so
// nothing else touches it until ConvertToDocument.
class ILoader
{
public:
    virtual int Release() = 0;
    // 0 when the data went in (else Scintilla's SC_STATUS_* code).
    virtual int AddData(const char *data, std::ptrdiff_t length) = 0;
    virtual void *ConvertToDocument() = 0;

protected:
    ~ILoader() = default;
};

namespace {

// Room the document being filled starts with.
constexpr std::size_t InitialLoaderBytes = 4 * 1024 * 1024;
// Each time the document runs out of room it is copied whole into a larger block, and it
// grows a little more than the text that made it run out. Text is therefore collected and
// handed over in pieces of half the document, so that a long listing costs a few such
// copies instead of dozens; at most this much, as what is collected when the run ends is
// added while the user waits.
constexpr qsizetype MinPieceBytes = 4 * 1024 * 1024;
constexpr qsizetype MaxPieceBytes = 32 * 1024 * 1024;
// Pieces added and kept for collecting the next ones in, so that their memory is used again.
constexpr std::size_t SparePieces = 2;

} // namespace

// A thread that adds the pieces of text it is given to a Scintilla document, in order.
class ResultBufferPage::Loader
{
public:
    explicit Loader(ILoader *target)
        : m_target(target)
        , m_thread([this] { work(); })
    {}
    ~Loader()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_queue.clear();
            m_dropped = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
        if (m_target)
            m_target->Release();
    }
    Loader(const Loader &) = delete;
    Loader &operator=(const Loader &) = delete;

    void add(QByteArray piece)
    {
        if (piece.isEmpty())
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_backlog += piece.size();
            m_queue.push_back(std::move(piece));
        }
        m_wake.notify_one();
    }
    qint64 backlog() const
    {
        const std::lock_guard lock(m_mutex);
        return m_backlog;
    }
    // An empty piece with room, one already added if there is one.
    QByteArray spare()
    {
        const std::lock_guard lock(m_mutex);
        if (m_spares.empty())
            return QByteArray();
        QByteArray piece = std::move(m_spares.back());
        m_spares.pop_back();
        return piece;
    }
    // Waits until all given is in and hands the document over, with the reference the
    // loader held.
    void *finish()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_wake.notify_one();
        m_thread.join();
        void *document = m_target->ConvertToDocument();
        m_target = nullptr;
        return document;
    }

private:
    void work()
    {
        lowerThisThreadsPriority();
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_dropped || m_closing; });
            if (m_dropped || m_queue.empty())
                return;
            QByteArray piece = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            // Out of memory: the rest is dropped, the document keeps what it has.
            if (!m_failed && m_target->AddData(piece.constData(), piece.size()) != 0)
                m_failed = true;
            const qsizetype size = piece.size();
            piece.resize(0); // keeps its room
            lock.lock();
            m_backlog -= size;
            if (m_spares.size() < SparePieces)
                m_spares.push_back(std::move(piece));
        }
    }

    ILoader *m_target;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QByteArray> m_queue;
    std::vector<QByteArray> m_spares;
    qint64 m_backlog = 0; // given and not yet in the document
    bool m_closing = false;
    bool m_dropped = false;
    bool m_failed = false; // the thread's own
    std::thread m_thread;
};

ResultBufferPage::ResultBufferPage(TextControl *buffer,
                                   QTreeWidget *list,
                                   QSplitter *splitter,
                                   std::function<void(const QString &)> showStatus)
    : m_buffer(buffer)
    , m_list(list)
    , m_splitter(splitter)
    , m_showStatus(std::move(showStatus))
{
    useUnstyledDocument();
    m_buffer->markerDefine(markImage(StatementMark).toImage(), StatementMark);
    m_buffer->markerDefine(markImage(ErrorMark).toImage(), ErrorMark);
    m_batch.reserve(FlushSize + 4096);
    resync();
}

ResultBufferPage::~ResultBufferPage()
{
    m_loader.reset();
    if (m_originalDocument) {
        m_buffer->SendScintilla(QsciScintillaBase::SCI_SETDOCPOINTER, 0UL, m_originalDocument);
        m_buffer->SendScintilla(QsciScintillaBase::SCI_RELEASEDOCUMENT, 0UL, m_originalDocument);
    }
}

ResultBufferPage::DocumentSettings ResultBufferPage::documentSettings() const
{
    using Base = QsciScintillaBase;
    DocumentSettings settings;
    settings.codePage = m_buffer->SendScintilla(Base::SCI_GETCODEPAGE);
    settings.eolMode = m_buffer->SendScintilla(Base::SCI_GETEOLMODE);
    settings.tabWidth = m_buffer->SendScintilla(Base::SCI_GETTABWIDTH);
    settings.indent = m_buffer->SendScintilla(Base::SCI_GETINDENT);
    settings.useTabs = m_buffer->SendScintilla(Base::SCI_GETUSETABS);
    settings.tabIndents = m_buffer->SendScintilla(Base::SCI_GETTABINDENTS);
    settings.backspaceUnindents = m_buffer->SendScintilla(Base::SCI_GETBACKSPACEUNINDENTS);
    settings.readOnly = m_buffer->SendScintilla(Base::SCI_GETREADONLY);
    return settings;
}

void ResultBufferPage::applyDocumentSettings(const DocumentSettings &settings)
{
    using Base = QsciScintillaBase;
    m_buffer->SendScintilla(Base::SCI_SETCODEPAGE, settings.codePage);
    m_buffer->SendScintilla(Base::SCI_SETEOLMODE, settings.eolMode);
    m_buffer->SendScintilla(Base::SCI_SETTABWIDTH, settings.tabWidth);
    m_buffer->SendScintilla(Base::SCI_SETINDENT, settings.indent);
    m_buffer->SendScintilla(Base::SCI_SETUSETABS, settings.useTabs);
    m_buffer->SendScintilla(Base::SCI_SETTABINDENTS, settings.tabIndents);
    m_buffer->SendScintilla(Base::SCI_SETBACKSPACEUNINDENTS, settings.backspaceUnindents);
    m_buffer->SendScintilla(Base::SCI_SETREADONLY, settings.readOnly);
}

void ResultBufferPage::setDocument(void *document, const DocumentSettings &settings)
{
    using Base = QsciScintillaBase;
    m_buffer->SendScintilla(Base::SCI_SETDOCPOINTER, 0UL, document);
    m_buffer->SendScintilla(Base::SCI_RELEASEDOCUMENT, 0UL, document); // the control holds it
    applyDocumentSettings(settings);
}

void ResultBufferPage::useUnstyledDocument()
{
    // The buffer shows plain text (no lexer): a document without a style byte per character
    // holds a long listing in half the memory and grows with half the copying. The control's
    // own document is kept and given back before the control goes, as it expects.
    using Base = QsciScintillaBase;
    const DocumentSettings settings = documentSettings();
    void *document = reinterpret_cast<void *>(m_buffer->SendScintilla(
        Base::SCI_CREATEDOCUMENT, 0UL, long(Base::SC_DOCUMENTOPTION_STYLES_NONE)));
    if (!document)
        return;
    m_originalDocument = m_buffer->SendScintillaPtrResult(Base::SCI_GETDOCPOINTER);
    m_buffer->SendScintilla(Base::SCI_ADDREFDOCUMENT, 0UL, m_originalDocument);
    setDocument(document, settings);
}

QPixmap ResultBufferPage::markImage(int mark)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (mark == ErrorMark) {
        painter.setPen(QPen(QColor(128, 0, 0), 1));
        painter.setBrush(QColor(220, 30, 30));
        painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        painter.setPen(QPen(Qt::white, 2));
        painter.drawLine(QPointF(8, 4.5), QPointF(8, 9));
        painter.drawPoint(QPointF(8, 11.5));
    } else {
        QPainterPath arrow;
        arrow.moveTo(4, 2.5);
        arrow.lineTo(13, 8);
        arrow.lineTo(4, 13.5);
        arrow.closeSubpath();
        painter.setPen(QPen(QColor(0, 70, 0), 1));
        painter.setBrush(QColor(40, 160, 40));
        painter.drawPath(arrow);
    }
    return pixmap;
}

void ResultBufferPage::resync()
{
    if (hasPending())
        return;
    m_lines = m_buffer->lineCountShown();
}

void ResultBufferPage::append(QByteArrayView text)
{
    if (m_suspended == 0 && !hasPending())
        resync();
    // Lines are joined by LF: the control's last line is the last line added.
    if (m_lines > 0)
        m_batch += '\n';
    m_lines += 1 + appendWithLfBreaks(m_batch, text);
    flushIfDue();
}

void ResultBufferPage::addLine(const QString &text)
{
    QByteArray bytes;
    appendUtf16AsUtf8(bytes, text);
    append(bytes);
}

void ResultBufferPage::addUtf8Line(QByteArrayView text)
{
    append(text);
}

void ResultBufferPage::addJoinedUtf8Lines(const QByteArray &joined, qint64 lines)
{
    if (m_suspended == 0 && !hasPending())
        resync();
    if (m_lines > 0)
        m_batch += '\n';
    m_batch += joined;
    m_lines += lines;
    flushIfDue();
}

qint64 ResultBufferPage::backlog() const
{
    return m_loader ? m_loader->backlog() : 0;
}

void ResultBufferPage::settle()
{
    if (m_loader)
        handToLoader();
}

void ResultBufferPage::flushIfDue()
{
    if (m_suspended == 0)
        flush();
    else if (m_batch.size() >= (m_loader ? pieceBytes() : FlushSize))
        handToLoader();
}

qsizetype ResultBufferPage::pieceBytes() const
{
    return qBound(MinPieceBytes, m_handed / 2, MaxPieceBytes);
}

void ResultBufferPage::handToLoader()
{
    if (!m_loader)
        startLoader();
    if (m_batch.isEmpty())
        return;
    m_handed += m_batch.size();
    // Room for all of the next piece now: growing it copies what it holds, here on the
    // window thread.
    QByteArray next = m_loader->spare();
    const qsizetype room = pieceBytes() + 1024 * 1024;
    if (next.capacity() < room)
        next = QByteArray();
    next.reserve(room);
    m_loader->add(std::exchange(m_batch, std::move(next)));
}

void ResultBufferPage::startLoader()
{
    using Base = QsciScintillaBase;
    auto *target = reinterpret_cast<ILoader *>(
        m_buffer->SendScintilla(Base::SCI_CREATELOADER,
                                uintptr_t(InitialLoaderBytes),
                                long(Base::SC_DOCUMENTOPTION_STYLES_NONE)));
    if (!target)
        throw std::bad_alloc();
    m_loader = std::make_unique<Loader>(target);
    m_handed = 0;
    m_settings = documentSettings();
    // The new document starts with what the buffer holds, and its marks.
    const long length = m_buffer->SendScintilla(Base::SCI_GETLENGTH);
    if (length > 0) {
        QByteArray text(length, Qt::Uninitialized);
        m_buffer->SendScintilla(Base::SCI_GETTEXT, uintptr_t(length) + 1, text.data());
        m_handed += text.size();
        m_loader->add(std::move(text));
        const unsigned long marks = (1UL << StatementMark) | (1UL << ErrorMark);
        for (long line = m_buffer->SendScintilla(Base::SCI_MARKERNEXT, 0UL, marks); line >= 0;
             line = m_buffer->SendScintilla(Base::SCI_MARKERNEXT, uintptr_t(line) + 1, marks))
            m_carriedMarks.insert(
                line, int(m_buffer->SendScintilla(Base::SCI_MARKERGET, uintptr_t(line))));
    }
    // Edits now would be lost with the document the new one replaces.
    m_buffer->SendScintilla(Base::SCI_SETREADONLY, 1UL);
}

void ResultBufferPage::finishLoader()
{
    using Base = QsciScintillaBase;
    m_loader->add(std::exchange(m_batch, QByteArray()));
    void *document = m_loader->finish();
    m_loader.reset();
    setDocument(document, m_settings);
    // Run output is not the user's edit: the document has no undo history.
    m_buffer->SendScintilla(Base::SCI_SETUNDOCOLLECTION, 1UL);
    m_buffer->SendScintilla(Base::SCI_EMPTYUNDOBUFFER);
    for (auto it = m_carriedMarks.cbegin(); it != m_carriedMarks.cend(); ++it)
        m_buffer->SendScintilla(Base::SCI_MARKERADDSET, uintptr_t(it.key()), long(it.value()));
    m_carriedMarks.clear();
    m_buffer->fitNumberMargin();
    Q_EMIT m_buffer->textChanged();
}

void ResultBufferPage::dropLoader()
{
    if (!m_loader)
        return;
    m_loader.reset();
    m_carriedMarks.clear();
    m_buffer->SendScintilla(QsciScintillaBase::SCI_SETREADONLY, m_settings.readOnly);
}

void ResultBufferPage::flush()
{
    // Text handed to the loader goes in when updates resume, and the marks with it.
    if (m_loader)
        return;
    if (!m_batch.isEmpty()) {
        using Base = QsciScintillaBase;
        // Run output is not the user's edit: it never goes into the undo history. The
        // control's change notifications cost time in proportion to the whole text, so they
        // are off for the append and one change signal follows.
        const long events = m_buffer->SendScintilla(Base::SCI_GETMODEVENTMASK);
        m_buffer->SendScintilla(Base::SCI_SETMODEVENTMASK, 0UL);
        m_buffer->SendScintilla(Base::SCI_SETUNDOCOLLECTION, 0UL);
        m_buffer->SendScintilla(
            Base::SCI_APPENDTEXT, uintptr_t(m_batch.size()), m_batch.constData());
        m_batch.resize(0);
        m_buffer->SendScintilla(Base::SCI_SETUNDOCOLLECTION, 1UL);
        m_buffer->SendScintilla(Base::SCI_EMPTYUNDOBUFFER);
        m_buffer->SendScintilla(Base::SCI_SETMODEVENTMASK, (unsigned long)events);
        m_buffer->fitNumberMargin();
        Q_EMIT m_buffer->textChanged();
    }
    if (m_pendingMarks.isEmpty())
        return;
    const qint64 existing = m_buffer->lines();
    auto it = m_pendingMarks.begin();
    while (it != m_pendingMarks.end() && it.key() < existing) {
        m_buffer->markerDelete(int(it.key()));
        m_buffer->markerAdd(int(it.key()), it.value());
        it = m_pendingMarks.erase(it);
    }
}

void ResultBufferPage::placeMark(qint64 line, int mark)
{
    // The line is the next one to be added; the mark goes on when it exists.
    m_pendingMarks.insert(line, mark);
    flushIfDue();
}

void ResultBufferPage::showRunStatus(const QString &text)
{
    if (m_showStatus)
        m_showStatus(text);
}

void ResultBufferPage::clearBuffer()
{
    dropLoader();
    m_batch.resize(0);
    m_pendingMarks.clear();
    m_buffer->SendScintilla(QsciScintillaBase::SCI_SETUNDOCOLLECTION, 0UL);
    m_buffer->clearAll();
    m_buffer->fitNumberMargin();
    m_buffer->SendScintilla(QsciScintillaBase::SCI_SETUNDOCOLLECTION, 1UL);
    m_buffer->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
    m_lines = 0;
}

void ResultBufferPage::markStatementStart()
{
    if (m_suspended == 0 && !hasPending())
        resync();
    placeMark(m_lines, StatementMark);
}

ScriptSpan ResultBufferPage::entrySpan(const QTreeWidgetItem *item)
{
    const QVariantList values = item->data(NumberColumn, SpanRole).toList();
    if (values.size() != 4)
        return {};
    return ScriptSpan{values[0].toInt(), values[1].toInt(), values[2].toInt(), values[3].toInt()};
}

void ResultBufferPage::addMessageEntry(int number,
                                       const ScriptSpan &span,
                                       const QString &message,
                                       const QString &statement)
{
    if (m_suspended == 0 && !hasPending())
        resync();
    const qint64 line = m_lines + 1;
    placeMark(m_lines, ErrorMark);

    auto *item = new QTreeWidgetItem;
    item->setIcon(NumberColumn, QIcon(markImage(ErrorMark)));
    item->setText(NumberColumn, QString::number(number));
    if (span.line > 0)
        item->setText(ScriptLineColumn, QString::number(span.line));
    item->setData(
        NumberColumn, SpanRole, QVariantList{span.line, span.column, span.endLine, span.endColumn});
    item->setText(MessageColumn, message);
    item->setText(StatementColumn, statement);
    item->setText(LineColumn, QString::number(line));
    m_list->addTopLevelItem(item);

    if (m_list->isHidden()) {
        m_list->show();
        const QList<int> sizes = m_splitter->sizes();
        int total = 0;
        for (const int size : sizes)
            total += size;
        if (total <= 0)
            total = 400;
        const int listHeight = m_listHeight > 0 ? m_listHeight : qMax(80, total / 4);
        m_splitter->setSizes({qMax(1, total - listHeight), listHeight});
    }
}

void ResultBufferPage::clearMessageList()
{
    m_list->clear();
    if (!m_list->isHidden()) {
        if (m_list->height() > 0 && m_list->isVisible())
            m_listHeight = m_list->height();
        m_list->hide();
    }
}

void ResultBufferPage::caretToLastLine()
{
    flush();
    int line = 0;
    int index = 0;
    m_buffer->getCursorPosition(&line, &index);
    const int last = qMax(0, m_buffer->lines() - 1);
    m_buffer->setCursorPosition(last, qMin(index, int(m_buffer->text(last).size())));
    m_buffer->ensureLineVisible(last);
}

void ResultBufferPage::suspendUpdates()
{
    if (m_suspended++ > 0)
        return;
    flush();
    resync();
    m_buffer->setUpdatesEnabled(false);
}

void ResultBufferPage::resumeUpdates()
{
    if (m_suspended == 0 || --m_suspended > 0)
        return;
    if (m_loader)
        finishLoader();
    flush();
    m_buffer->setUpdatesEnabled(true);
}
