#include "browse/ui/blob_edit_window.h"

#include "browse/raster_image.h"
#include "browse/rtf_document.h"
#include "browse/ui/hex_view.h"
#include "browse/ui/rich_text_bridge.h"
#include "common/ui/busy_cursor.h"
#include "common/ui/error_guard.h"
#include "common/ui/message_boxes.h"
#include "common/ui/text_control.h"
#include "session/data_module.h"
#include "session/field_type_names.h"
#include "session/safe_file.h"
#include "session/table.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QScrollArea>
#include <QShowEvent>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// Carries the message as an exception, so a caller can abandon its work before it touches the
// table or a file.
[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// Beyond these sizes the text and rich-text views would take minutes and gigabytes; they show
// a note instead and take no part in saving.
constexpr qint64 TextViewLimit = qint64(32) << 20;
// The test is "greater than": a value of exactly 2 << 20 = 2097152 bytes is still loaded as rich
// text, one byte more shows the note.
constexpr qint64 RichTextViewLimit = qint64(2) << 20;

QString tooLargeNote(qint64 size)
{
    return QStringLiteral("The value (%1 B) is too large for this view.").arg(size);
}

constexpr QLatin1String PlacementPath("wnd_welk_BLOBEdit");

} // namespace

// Without the main data module there is no settings store, and the window keeps its default size.
// An exception from the constructor's load leaves before exec, so no placement is written then.
bool Twnd_welk_BLOBEdit::EditBlobField(Table &table, int field, QWidget *parent)
{
    Twnd_welk_BLOBEdit editor(table, field, parent);
    // The size is kept; the window opens centred on its parent.
    SettingsStore *settings = dm_welk_Main ? &dm_welk_Main->AppRegistryStorage : nullptr;
    if (settings) {
        if (const auto placement = settings->readPlacement(PlacementPath))
            editor.resize(placement->geometry.size());
    }
    editor.exec();
    if (settings) {
        try {
            // The editor still exists after exec, merely hidden, so its last geometry can be read
            // here.
            settings->writePlacement(PlacementPath, {WindowShowState::Normal, editor.geometry()});
        } catch (...) {
            // A placement that cannot be kept is not worth a message.
        }
    }
    return editor.stored();
}

// The order at the end matters: the views are loaded before currentChanged is connected, so
// neither adding the tabs nor the first load runs pcChange.
Twnd_welk_BLOBEdit::Twnd_welk_BLOBEdit(Table &table, int field, QWidget *parent)
    : QDialog(parent)
    , m_table(table)
    , m_field(field)
{
    const FieldDef &def = table.fields().at(field);
    FieldName = def.name;
    TypeText = FieldTypeName(def, false);
    setWindowTitle(QStringLiteral("BLOB Editor - [%1]").arg(FieldName));
    setModal(true);

    auto *toolBar = new QToolBar(this);
    toolBar->setIconSize(QSize(16, 16));
    sbOpen = toolBar->addAction(style()->standardIcon(QStyle::SP_DialogOpenButton),
                                QStringLiteral("Open"));
    sbSave = toolBar->addAction(style()->standardIcon(QStyle::SP_DialogSaveButton),
                                QStringLiteral("Save"));
    toolBar->addSeparator();
    sbClose = toolBar->addAction(style()->standardIcon(QStyle::SP_DialogCloseButton),
                                 QStringLiteral("Close"));
    connect(sbOpen, &QAction::triggered, this, guarded(this, [this] { cmOpen(); }));
    connect(sbSave, &QAction::triggered, this, guarded(this, [this] { cmSave(); }));
    connect(sbClose, &QAction::triggered, this, &QDialog::reject);

    // The order of the addTab calls is a contract with pageContent: 0 hex, 1 text, 2 picture, 3
    // rich text. Moving a tab without changing the switch there would store the content of the
    // wrong view.
    pc = new QTabWidget(this);
    HEX = new HexView;
    pc->addTab(HEX, QStringLiteral(" As HEX "));

    TXT = new TextControl;
    TXT->setFont(TextControl::fixedFont(10));
    TXT->setMarginsFont(TextControl::fixedFont(10));
    // Line numbers from 0: a right-aligned text margin, numbered for the lines in sight.
    TXT->setMarginType(0, QsciScintilla::TextMarginRightJustified);
    TXT->setMarginWidth(0, QStringLiteral("0000000"));
    TXT->setWhitespaceVisibility(QsciScintilla::WsVisible);
    TXT->setEolVisibility(true);
    TXT->setAutoIndent(true);
    TXT->setEdgeMode(QsciScintilla::EdgeLine);
    TXT->setEdgeColumn(130);
    TXT->setEolMode(QsciScintilla::EolUnix);
    TXT->setUtf8(true);
    // Scintilla sends this notification after scrolling and text changes, which is when further
    // lines can come into sight without a number.
    connect(TXT, &QsciScintilla::SCN_UPDATEUI, this, [this](int) { numberVisibleLines(); });
    pc->addTab(TXT, QStringLiteral(" As Text "));

    ImageBox = new QScrollArea;
    ImageBox->setBackgroundRole(QPalette::Base);
    QPalette white = ImageBox->palette();
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Window, Qt::white);
    ImageBox->setPalette(white);
    ImageBox->setAutoFillBackground(true);
    Image = new QLabel;
    Image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ImageBox->setWidget(Image);
    pc->addTab(ImageBox, QStringLiteral(" As Picture "));

    RTF = new QTextEdit;
    RTF->setFrameShape(QFrame::NoFrame);
    RTF->setAcceptRichText(true);
    pc->addTab(RTF, QStringLiteral(" As RTF "));

    auto *status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    const int widths[3] = {150, 50, 50};
    for (int i = 0; i < 3; ++i) {
        sbPanels[i] = new QLabel;
        sbPanels[i]->setMinimumWidth(widths[i]);
        status->addWidget(sbPanels[i], i == 2 ? 1 : 0);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    layout->addWidget(pc, 1);
    layout->addWidget(status);
    resize(558, 331 + toolBar->sizeHint().height() + status->sizeHint().height());

    // Open leads to a change of the field and so needs a modifiable table; Save only writes to a
    // file and just needs a value.
    sbOpen->setEnabled(table.canModify());
    sbSave->setEnabled(!table.isNull(field));
    sbPanels[2]->setText(TypeText);
    LoadBlobViews();
    connect(pc, &QTabWidget::currentChanged, this, [this](int index) {
        guardedCall(this, [&] { pcChange(index); });
    });
}

void Twnd_welk_BLOBEdit::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance on restoring a minimised
    // window; those must not throw the user back to the hex page.
    if (!event->spontaneous())
        pc->setCurrentIndex(0);
}

// Looks at all views, not just the current one. The file flag is kept apart because content from
// openFile replaces the views without being a user's edit in any of them.
bool Twnd_welk_BLOBEdit::BlobModified() const
{
    return m_fileLoaded || HEX->document().modified() || TXT->isModified()
           || RTF->document()->isModified();
}

void Twnd_welk_BLOBEdit::UpdateBlobStatus()
{
    // The size is that of the hex document; typing in the text or rich-text view does not alter it
    // until the next load.
    sbPanels[0]->setText(QStringLiteral("Size: %1 B").arg(HEX->document().size()));
    sbPanels[1]->setText(BlobModified() ? QStringLiteral("Modified") : QString());
}

void Twnd_welk_BLOBEdit::LoadBlobViews()
{
    // The destructor does the closing steps, so they also run when reading or decoding throws:
    // otherwise m_loading would stay true and SaveBlobToField would return without storing from
    // then on. The status comes last because it reads the flags that markUnchanged clears.
    struct Finish
    {
        Twnd_welk_BLOBEdit *w;
        ~Finish()
        {
            w->markUnchanged();
            w->m_loading = false;
            w->UpdateBlobStatus();
        }
    };
    m_loading = true;
    BusyCursor busy;
    Finish finish{this};
    // NULL is shown as an empty value; the views do not tell the two apart.
    const QByteArray bytes = m_table.isNull(m_field) ? QByteArray() : m_table.bytes(m_field);
    loadViews(bytes);
    const PictureChoice choice = choosePicture(bytes);
    showPicture(choice.picture, choice.refusal);
}

void Twnd_welk_BLOBEdit::loadViews(const QByteArray &bytes)
{
    HEX->setData(bytes);
    loadText(bytes);
    loadRichText(bytes);
}

void Twnd_welk_BLOBEdit::loadText(const QByteArray &bytes)
{
    m_textTooLarge = bytes.size() > TextViewLimit;
    // Scintilla ignores changes to a read-only document, so the lock left by an earlier oversized
    // value has to go before the text is cleared. For the same reason the note is appended before
    // the lock is set again.
    TXT->setReadOnly(false);
    TXT->SendScintilla(QsciScintilla::SCI_CLEARALL);
    if (m_textTooLarge) {
        const QByteArray note = tooLargeNote(bytes.size()).toUtf8();
        TXT->SendScintilla(QsciScintilla::SCI_APPENDTEXT, note.size(), note.constData());
        TXT->setReadOnly(true);
    } else {
        const BlobText text = loadBlobText(bytes);
        // Remembered for pageContent, which hands it to saveBlobText when the text is turned back
        // into bytes.
        m_lineBreak = text.lineBreak;
        // The bytes go in as they are: bytes that are no UTF-8 come back unchanged.
        TXT->SendScintilla(QsciScintilla::SCI_APPENDTEXT, text.text.size(), text.text.constData());
    }
    // Without this, Undo could bring back the text of the previously loaded value.
    TXT->SendScintilla(QsciScintilla::SCI_EMPTYUNDOBUFFER);
    TXT->SendScintilla(QsciScintilla::SCI_GOTOPOS, 0);
    numberVisibleLines();
}

void Twnd_welk_BLOBEdit::numberVisibleLines()
{
    const int first = int(TXT->SendScintilla(QsciScintilla::SCI_GETFIRSTVISIBLELINE));
    const int count = int(TXT->SendScintilla(QsciScintilla::SCI_LINESONSCREEN)) + 1;
    const int lines = TXT->lines();
    for (int line = first; line < std::min(lines, first + count); ++line)
        TXT->setMarginText(line, QString::number(line), 0);
}

void Twnd_welk_BLOBEdit::loadRichText(const QByteArray &bytes)
{
    m_richTooLarge = bytes.size() > RichTextViewLimit;
    RTF->setReadOnly(m_richTooLarge);
    if (m_richTooLarge) {
        RTF->setPlainText(tooLargeNote(bytes.size()));
        return;
    }
    const RtfDocument doc
        = looksLikeRtf(bytes) ? readRtf(bytes) : plainTextDocument(QString::fromUtf8(bytes));
    fillTextDocument(*RTF->document(), doc);
    RTF->moveCursor(QTextCursor::Start);
}

// The picture is kept in m_picture as well, since pageContent encodes that and not the label's
// pixmap. A null picture puts the refusal text in its place.
void Twnd_welk_BLOBEdit::showPicture(const BlobPicture &picture, const QString &refusal)
{
    m_picture = picture;
    if (picture.isNull()) {
        Image->setPixmap(QPixmap());
        Image->setText(refusal);
    } else {
        Image->setPixmap(QPixmap::fromImage(picture.image));
    }
    // The scroll area does not resize its widget by itself, so the label must take the size of its
    // new content for the scroll bars to fit.
    Image->adjustSize();
}

void Twnd_welk_BLOBEdit::markUnchanged()
{
    m_fileLoaded = false;
    HEX->document().setModified(false);
    HEX->viewport()->update();
    TXT->setModified(false);
    RTF->document()->setModified(false);
}

// Gives the bytes the page stands for, unsaved edits included. A view that shows only the size
// note throws, so the note can never be taken for the value. The rich-text page yields RTF even
// when the value was loaded as plain text.
QByteArray Twnd_welk_BLOBEdit::pageContent(int page) const
{
    switch (page) {
    case 0:
        return HEX->document().bytes();
    case 1: {
        if (m_textTooLarge)
            fail(tooLargeNote(HEX->document().size()));
        const auto length = TXT->SendScintilla(QsciScintilla::SCI_GETLENGTH);
        const auto *data = reinterpret_cast<const char *>(
            TXT->SendScintilla(QsciScintilla::SCI_GETCHARACTERPOINTER));
        // The explicit length copies the whole buffer, zero bytes included, out of memory that
        // Scintilla owns and may move on the next change.
        return saveBlobText(QByteArray(data, qsizetype(length)), m_lineBreak);
    }
    case 2:
        return encodePicture(m_picture);
    default:
        if (m_richTooLarge)
            fail(tooLargeNote(HEX->document().size()));
        return writeRtf(toRtfDocument(*RTF->document()));
    }
}

bool Twnd_welk_BLOBEdit::SaveBlobToField(int page)
{
    if (m_loading)
        return true;
    bool stored = false;
    try {
        const QByteArray bytes = pageContent(page);
        m_table.edit();
        m_table.setBytes(m_field, bytes);
        m_table.post();
        m_stored = true;
        stored = true;
    } catch (...) {
        // The row stays as the error left it: a refused post keeps its edit, so the bytes
        // the user made are neither lost nor taken for stored.
        errorBox(this, currentExceptionText());
    }
    UpdateBlobStatus();
    return stored;
}

void Twnd_welk_BLOBEdit::pcChange(int index)
{
    const int left = m_page;
    m_page = index;
    const bool failed = BlobModified() && confirmationBox(this, QStringLiteral("Save changes?"))
                        && !SaveBlobToField(left);
    // After a failed store the row still holds the user's bytes: the views show them, and
    // they still count as a change to be stored.
    LoadBlobViews();
    if (failed) {
        m_fileLoaded = true;
        UpdateBlobStatus();
    }
}

void Twnd_welk_BLOBEdit::done(int result)
{
    if (isVisible()) {
        bool stay = false;
        guardedCall(this, [&] {
            if (BlobModified() && confirmationBox(this, QStringLiteral("Save changes?")))
                stay = !SaveBlobToField(pc->currentIndex());
        });
        if (stay)
            return; // the store failed: the window stays open with the user's content
    }
    QDialog::done(result);
}

void Twnd_welk_BLOBEdit::openFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot open file \"%1\": %2")
                 .arg(QDir::toNativeSeparators(path), file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll cannot report a failure and may return only part of the data, so the error state is
    // checked before any view is replaced.
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("Cannot read file \"%1\": %2")
                 .arg(QDir::toNativeSeparators(path), file.errorString()));
    loadViews(bytes);
    try {
        const PictureFormat format = pictureFormatForSuffix(QFileInfo(path).suffix());
        showPicture(loadPicture(bytes, format), QString());
    } catch (const PictureError &) {
        // The previous picture stays.
    }
    // Loaded content counts as a change: it reaches the field through "Save changes?".
    m_fileLoaded = true;
}

void Twnd_welk_BLOBEdit::saveFile(const QString &path)
{
    try {
        writeFileSafely(path, pageContent(pc->currentIndex()));
    } catch (const FileWriteError &error) {
        fail(error.message());
    }
}

void Twnd_welk_BLOBEdit::cmOpen()
{
    const QString path
        = QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("All files (*)"));
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty())
        openFile(path);
}

void Twnd_welk_BLOBEdit::cmSave()
{
    const QString path
        = QFileDialog::getSaveFileName(this, QString(), QString(), QStringLiteral("All files (*)"));
    if (!path.isEmpty())
        saveFile(path);
}
