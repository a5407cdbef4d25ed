#include "scripts/ui/result_buffer_page.h"

#include "common/append_utf8.h"
#include "scripts/ui/text_control.h"

#include <QPainter>
#include <QPainterPath>
#include <QSplitter>
#include <QTreeWidget>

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
    if (m_originalDocument) {
        m_buffer->SendScintilla(QsciScintillaBase::SCI_SETDOCPOINTER, 0UL, m_originalDocument);
        m_buffer->SendScintilla(QsciScintillaBase::SCI_RELEASEDOCUMENT, 0UL, m_originalDocument);
    }
}

void ResultBufferPage::useUnstyledDocument()
{
    // The buffer shows plain text (no lexer): a document without a style byte per character
    // holds a long listing in half the memory and grows with half the copying. The control's
    // own document is kept and given back before the control goes, as it expects.
    using Base = QsciScintillaBase;
    const long codePage = m_buffer->SendScintilla(Base::SCI_GETCODEPAGE);
    const long eolMode = m_buffer->SendScintilla(Base::SCI_GETEOLMODE);
    const long tabWidth = m_buffer->SendScintilla(Base::SCI_GETTABWIDTH);
    const long indent = m_buffer->SendScintilla(Base::SCI_GETINDENT);
    const long useTabs = m_buffer->SendScintilla(Base::SCI_GETUSETABS);
    const long tabIndents = m_buffer->SendScintilla(Base::SCI_GETTABINDENTS);
    const long backspaceUnindents = m_buffer->SendScintilla(Base::SCI_GETBACKSPACEUNINDENTS);
    const long readOnly = m_buffer->SendScintilla(Base::SCI_GETREADONLY);
    void *document = reinterpret_cast<void *>(m_buffer->SendScintilla(
        Base::SCI_CREATEDOCUMENT, 0UL, long(Base::SC_DOCUMENTOPTION_STYLES_NONE)));
    if (!document)
        return;
    m_originalDocument = m_buffer->SendScintillaPtrResult(Base::SCI_GETDOCPOINTER);
    m_buffer->SendScintilla(Base::SCI_ADDREFDOCUMENT, 0UL, m_originalDocument);
    m_buffer->SendScintilla(Base::SCI_SETDOCPOINTER, 0UL, document);
    m_buffer->SendScintilla(Base::SCI_RELEASEDOCUMENT, 0UL, document); // the control holds it
    // Settings that live in the document.
    m_buffer->SendScintilla(Base::SCI_SETCODEPAGE, codePage);
    m_buffer->SendScintilla(Base::SCI_SETEOLMODE, eolMode);
    m_buffer->SendScintilla(Base::SCI_SETTABWIDTH, tabWidth);
    m_buffer->SendScintilla(Base::SCI_SETINDENT, indent);
    m_buffer->SendScintilla(Base::SCI_SETUSETABS, useTabs);
    m_buffer->SendScintilla(Base::SCI_SETTABINDENTS, tabIndents);
    m_buffer->SendScintilla(Base::SCI_SETBACKSPACEUNINDENTS, backspaceUnindents);
    m_buffer->SendScintilla(Base::SCI_SETREADONLY, readOnly);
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
    ++m_lines;
    // Most lines hold no break: two vector searches are cheaper than a look at each byte.
    if (!text.contains('\n') && !text.contains('\r')) {
        m_batch.append(text);
        flushIfDue();
        return;
    }
    const char *chars = text.data();
    const qsizetype size = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = chars[i];
        if (c != '\n' && c != '\r')
            continue;
        m_batch.append(text.sliced(start, i - start));
        m_batch += '\n';
        ++m_lines;
        if (c == '\r' && i + 1 < size && chars[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    m_batch.append(start == 0 ? text : text.sliced(start));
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

void ResultBufferPage::flushIfDue()
{
    if (m_suspended == 0)
        flush();
    else if (m_batch.size() >= FlushSize)
        hold();
}

void ResultBufferPage::hold()
{
    m_held.appendUtf8(m_batch);
    m_batch.resize(0);
}

void ResultBufferPage::flush()
{
    if (!m_batch.isEmpty() || !m_held.isEmpty()) {
        using Base = QsciScintillaBase;
        // Run output is not the user's edit: it never goes into the undo history. The
        // control's change notifications cost time in proportion to the whole text, so they
        // are off for the append and one change signal follows.
        const long events = m_buffer->SendScintilla(Base::SCI_GETMODEVENTMASK);
        m_buffer->SendScintilla(Base::SCI_SETMODEVENTMASK, 0UL);
        m_buffer->SendScintilla(Base::SCI_SETUNDOCOLLECTION, 0UL);
        if (m_held.isEmpty()) {
            m_buffer->SendScintilla(
                Base::SCI_APPENDTEXT, uintptr_t(m_batch.size()), m_batch.constData());
        } else {
            hold();
            // Room for all of it at once (and a byte more: a gap filled to the last byte
            // makes the control grow again), so the text already there is copied once.
            const long length = m_buffer->SendScintilla(Base::SCI_GETLENGTH);
            m_buffer->SendScintilla(Base::SCI_ALLOCATE, uintptr_t(length) + m_held.size() + 1);
            m_held.drain([this](std::span<const char> block) {
                m_buffer->SendScintilla(
                    Base::SCI_APPENDTEXT, uintptr_t(block.size()), block.data());
            });
        }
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
    m_batch.resize(0);
    m_held.clear();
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

void ResultBufferPage::addMessageEntry(int number, const QString &message, const QString &statement)
{
    if (m_suspended == 0 && !hasPending())
        resync();
    const qint64 line = m_lines + 1;
    placeMark(m_lines, ErrorMark);

    auto *item = new QTreeWidgetItem;
    item->setIcon(NumberColumn, QIcon(markImage(ErrorMark)));
    item->setText(NumberColumn, QString::number(number));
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
    flush();
    m_buffer->setUpdatesEnabled(true);
}
