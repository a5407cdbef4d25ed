#include "browse/rtf_document.h"
#include "browse/ui/blob_edit_window.h"
#include "browse/ui/hex_view.h"
#include "common/ui/message_boxes.h"
#include "common/ui/text_control.h"
#include "session/connection.h"
#include "session/query.h"
#include "session/table.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const QByteArray TwentyBytes("first\nsecond\nthird\nx"); // LF breaks only

QByteArray testFile(const char *name)
{
    QFile file(QStringLiteral(WELKOR_TEST_DIR "/data/blob/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

QByteArray samplePng()
{
    QImage image(240, 140, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, 240, 140);
    gradient.setColorAt(0, QColor(30, 90, 200));
    gradient.setColorAt(1, QColor(250, 200, 60));
    p.fillRect(image.rect(), gradient);
    p.setPen(Qt::white);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 20, QFont::Bold));
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("PNG 240 × 140"));
    p.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return out;
}

class BlobEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_cs = QStringLiteral("Provider=SQLite;Data Source=")
               + m_dir.filePath(QStringLiteral("b.db"));
        m_db.setConnectionString(m_cs);
        m_db.open();
        exec(QStringLiteral("create table docs (id integer primary key, data blob)"));
        insert(1, TwentyBytes);
        insert(2, QVariant());
        insert(3, samplePng());
        insert(4, testFile("wordpad.rtf"));
        m_table = std::make_unique<Table>(&m_db);
        m_table->setTableName(QStringLiteral("docs"));
        m_table->open();
    }

    void exec(const QString &sql, const QVariantList &params = {})
    {
        Query q(&m_db);
        q.setSql(sql);
        q.setParams(params);
        q.execSql();
    }
    void insert(int id, const QVariant &value)
    {
        exec(QStringLiteral("insert into docs values (?, ?)"), {id, value});
    }
    // The stored value as a new connection sees it.
    QByteArray stored(int id)
    {
        Connection other;
        other.setConnectionString(m_cs);
        other.open();
        Query q(&other);
        q.setSql(QStringLiteral("select data from docs where id = ?"));
        q.setParams({id});
        q.open();
        return q.isNull(0) ? QByteArray() : q.bytes(0);
    }
    std::unique_ptr<Twnd_welk_BLOBEdit> editor(int id)
    {
        EXPECT_TRUE(m_table->locate({QStringLiteral("id")}, {id}));
        auto w = std::make_unique<Twnd_welk_BLOBEdit>(*m_table, 1);
        w->show();
        QTest::qWait(20);
        return w;
    }

    QTemporaryDir m_dir;
    QString m_cs;
    Connection m_db;
    std::unique_ptr<Table> m_table;
    QList<ShownMessage> m_shown;
    bool m_answer = true;
    ScopedMessageHandler m_handler{[this](const ShownMessage &m) {
        m_shown.append(m);
        return m_answer;
    }};
};

TEST_F(BlobEditorTest, EditedByteIsStoredOnYesAndDroppedOnNo)
{
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        m_shown.clear();
        m_answer = yes;
        auto w = editor(1);
        EXPECT_EQ(w->windowTitle(), QStringLiteral("BLOB Editor - [data]"));
        EXPECT_EQ(w->pc->currentIndex(), 0);
        EXPECT_EQ(w->sbPanels[0]->text(), QStringLiteral("Size: 20 B"));
        w->HEX->setFocus();
        QTest::keyClicks(w->HEX, QStringLiteral("4a"));
        EXPECT_TRUE(w->HEX->document().isChanged(0));
        EXPECT_TRUE(w->BlobModified());
        w->pc->setCurrentIndex(1);
        ASSERT_EQ(m_shown.size(), 1);
        EXPECT_EQ(m_shown.at(0).kind, MessageKind::Confirmation);
        EXPECT_EQ(m_shown.at(0).text, QStringLiteral("Save changes?"));
        const QByteArray expected = yes ? QByteArray("Jirst\nsecond\nthird\nx") : TwentyBytes;
        EXPECT_EQ(stored(1), expected);
        EXPECT_EQ(w->stored(), yes);
        // All views show the stored value again, unchanged.
        EXPECT_EQ(w->HEX->document().bytes(), expected);
        EXPECT_EQ(w->TXT->text().toUtf8(), expected);
        EXPECT_EQ(w->RTF->toPlainText().toUtf8(), expected);
        EXPECT_FALSE(w->BlobModified());
        EXPECT_EQ(w->sbPanels[1]->text(), QString());
        // Nothing changed since: closing asks nothing.
        w->close();
        EXPECT_EQ(m_shown.size(), 1);
    }
}

// A refused store keeps the row in its edit state with the user's bytes, which stay in the
// editor as a change; closing tries again and stays open while the store fails.
TEST_F(BlobEditorTest, RefusedStoreKeepsTheEditedBytes)
{
    exec(QStringLiteral("create trigger refuse_j before update on docs "
                        "when substr(new.data, 1, 1) = x'4a' begin select raise(abort, 'no J'); "
                        "end"));
    m_answer = true;
    auto w = editor(1);
    w->HEX->setFocus();
    QTest::keyClicks(w->HEX, QStringLiteral("4a"));
    const QByteArray edited("Jirst\nsecond\nthird\nx");
    w->pc->setCurrentIndex(1);
    ASSERT_EQ(m_shown.size(), 2);
    EXPECT_EQ(m_shown.at(1).kind, MessageKind::Error);
    EXPECT_TRUE(m_shown.at(1).text.contains(QLatin1String("no J")));
    EXPECT_EQ(stored(1), TwentyBytes);
    EXPECT_EQ(m_table->state(), DatasetState::Edit);
    EXPECT_EQ(m_table->bytes(1), edited);
    EXPECT_EQ(w->HEX->document().bytes(), edited);
    EXPECT_EQ(w->TXT->text().toUtf8(), edited);
    EXPECT_TRUE(w->BlobModified());
    EXPECT_EQ(w->sbPanels[1]->text(), QStringLiteral("Modified"));

    w->close();
    EXPECT_EQ(m_shown.size(), 4);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(stored(1), TwentyBytes);

    exec(QStringLiteral("drop trigger refuse_j"));
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(stored(1), edited);
    EXPECT_EQ(m_table->state(), DatasetState::Browse);
}

TEST_F(BlobEditorTest, TextKeepsItsBreaksAndRichTextIsStoredAsRtf)
{
    auto w = editor(1);
    m_answer = true;
    w->pc->setCurrentIndex(1);
    EXPECT_TRUE(m_shown.isEmpty());
    EXPECT_EQ(w->TXT->lines(), 4);
    // Unchanged text written back is the same 20 bytes with LF breaks.
    w->TXT->insertAt(QStringLiteral("y"), 0, 0);
    w->TXT->SendScintilla(QsciScintilla::SCI_DELETERANGE, 0, 1);
    w->pc->setCurrentIndex(3);
    EXPECT_EQ(m_shown.size(), 1);
    EXPECT_EQ(stored(1), TwentyBytes);

    // Plain text edited in the rich-text view is stored as RTF.
    w->RTF->moveCursor(QTextCursor::End);
    w->RTF->insertPlainText(QStringLiteral(" €"));
    w->close();
    EXPECT_EQ(m_shown.size(), 2);
    const QByteArray rtf = stored(1);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1")) << rtf.toStdString();
    EXPECT_EQ(readRtf(rtf).plainText(), QStringLiteral("first\nsecond\nthird\nx €"));
}

TEST_F(BlobEditorTest, EntryPointTellsWhetherItStored)
{
    for (const bool edit : {false, true}) {
        ASSERT_TRUE(m_table->locate({QStringLiteral("id")}, {1}));
        QTimer::singleShot(50, [edit] {
            auto *w = qobject_cast<Twnd_welk_BLOBEdit *>(QApplication::activeModalWidget());
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->pc->currentIndex(), 0);
            if (edit)
                QTest::keyClicks(w->HEX, QStringLiteral("58"));
            w->sbClose->trigger();
        });
        EXPECT_EQ(Twnd_welk_BLOBEdit::EditBlobField(*m_table, 1, nullptr), edit);
        EXPECT_EQ(m_shown.size(), edit ? 1 : 0);
    }
    EXPECT_EQ(stored(1), QByteArray("Xirst\nsecond\nthird\nx"));
}

TEST_F(BlobEditorTest, ValuesShowInTheirViews)
{
    {
        auto w = editor(2); // NULL
        EXPECT_EQ(w->HEX->document().size(), 0);
        EXPECT_TRUE(w->TXT->text().isEmpty());
        EXPECT_TRUE(w->RTF->toPlainText().isEmpty());
        EXPECT_TRUE(w->Image->pixmap().isNull());
        EXPECT_EQ(w->sbPanels[0]->text(), QStringLiteral("Size: 0 B"));
        EXPECT_EQ(w->sbPanels[2]->text(), w->TypeText);
        EXPECT_FALSE(w->TypeText.isEmpty());
        EXPECT_FALSE(w->sbSave->isEnabled());
        EXPECT_TRUE(w->sbOpen->isEnabled());
        w->pc->setCurrentIndex(2);
        w->close();
        EXPECT_TRUE(m_shown.isEmpty());
        EXPECT_TRUE(stored(2).isNull());
    }
    {
        auto w = editor(3); // PNG
        EXPECT_EQ(w->Image->pixmap().size(), QSize(240, 140));
        EXPECT_TRUE(w->sbSave->isEnabled());
    }
    {
        auto w = editor(1); // plain text: no picture
        EXPECT_TRUE(w->Image->pixmap().isNull());
    }
    {
        auto w = editor(4); // RTF
        EXPECT_TRUE(w->RTF->toPlainText().startsWith(QStringLiteral("Quarterly report\n")));
        EXPECT_TRUE(w->TXT->text().startsWith(QStringLiteral("{\\rtf1")));
    }
    m_table->setReadOnly(true);
    {
        auto w = editor(1);
        EXPECT_FALSE(w->sbOpen->isEnabled());
    }
}

TEST_F(BlobEditorTest, FilesOpenedAndSaved)
{
    auto w = editor(1);
    // An unreadable file: an error, the views and the field as they were.
    EXPECT_ANY_THROW(w->openFile(m_dir.filePath(QStringLiteral("missing.bin"))));
    EXPECT_FALSE(w->BlobModified());
    EXPECT_EQ(w->HEX->document().bytes(), TwentyBytes);

    // A GIF opened and saved from the picture tab is stored as a bitmap.
    const QString gif = m_dir.filePath(QStringLiteral("tiny.gif"));
    QFile::copy(QStringLiteral(WELKOR_TEST_DIR "/data/blob/tiny.gif"), gif);
    w->openFile(gif);
    EXPECT_EQ(w->Image->pixmap().size(), QSize(4, 3));
    EXPECT_TRUE(w->BlobModified());
    EXPECT_EQ(stored(1), TwentyBytes); // not written by Open
    // Leaving the hex tab asks; No drops what was opened.
    m_answer = false;
    w->pc->setCurrentIndex(2);
    EXPECT_EQ(m_shown.size(), 1);
    EXPECT_TRUE(w->Image->pixmap().isNull());
    // Opened on the picture tab and stored at close: the picture's bitmap.
    w->openFile(gif);
    m_answer = true;
    w->close();
    ASSERT_EQ(m_shown.size(), 2);
    EXPECT_TRUE(stored(1).startsWith("BM"));
    EXPECT_EQ(stored(1).mid(18, 4), QByteArray("\x04\0\0\0", 4)); // 4 pixels wide

    // A file that is no picture, stored from the picture tab: refused, the value stays.
    const QString text = m_dir.filePath(QStringLiteral("notes.txt"));
    QFile notes(text);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("just text");
    notes.close();
    auto picture = editor(2); // NULL: no picture
    m_answer = false;
    picture->pc->setCurrentIndex(2);
    picture->openFile(text);
    m_shown.clear();
    m_answer = true;
    picture->close();
    ASSERT_EQ(m_shown.size(), 2);
    EXPECT_EQ(m_shown.at(1).kind, MessageKind::Error);
    EXPECT_EQ(m_shown.at(1).text, QStringLiteral("There is no picture to store."));
    EXPECT_TRUE(stored(2).isNull());

    // Save writes the active tab's content to a file; the field is not touched.
    auto again = editor(4);
    again->pc->setCurrentIndex(1);
    const QString out = m_dir.filePath(QStringLiteral("out.rtf"));
    again->saveFile(out);
    QFile saved(out);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), testFile("wordpad.rtf"));
}

TEST_F(BlobEditorTest, HundredMegabytesOpenQuicklyAndScroll)
{
    QByteArray big(100 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < big.size(); i += 4096)
        big[i] = char(i / 4096);
    insert(5, big);
    m_table->refresh();
    ASSERT_TRUE(m_table->locate({QStringLiteral("id")}, {5}));
    QElapsedTimer timer;
    timer.start();
    Twnd_welk_BLOBEdit w(*m_table, 1);
    w.show();
    w.HEX->grab();
    const qint64 opened = timer.elapsed();
    timer.restart();
    for (int step = 0; step < 50; ++step) {
        QScrollBar *bar = w.HEX->verticalScrollBar();
        bar->setValue(bar->maximum() / 50 * step);
        w.HEX->viewport()->grab();
    }
    const qint64 scrolled = timer.elapsed();
    std::printf("100 MB: opened in %lld ms, 50 scrolled pages in %lld ms\n", opened, scrolled);
    EXPECT_LT(opened, 3000);    // the sanitizer build; about 1 s is the aim without it
    EXPECT_LT(scrolled, 10000); // a page costs what its rows cost, not what the value costs
    EXPECT_EQ(w.sbPanels[0]->text(), QStringLiteral("Size: 104857600 B"));
    EXPECT_TRUE(w.TXT->isReadOnly());
    EXPECT_TRUE(w.RTF->isReadOnly());
    w.HEX->setCaret(big.size() - 1);
    QTest::keyClicks(w.HEX, QStringLiteral("ff"));
    EXPECT_EQ(uchar(w.HEX->document().bytes().back()), 0xFF);
    m_answer = false;
    w.close();
    EXPECT_EQ(m_shown.size(), 1);
}

// Not a check: draws each tab on a real value into PNGs named after WELKOR_BLOB_SCREENSHOT,
// for a person to look at.
TEST_F(BlobEditorTest, Screenshots)
{
    const QString path = qEnvironmentVariable("WELKOR_BLOB_SCREENSHOT");
    if (path.isEmpty())
        GTEST_SKIP() << "set WELKOR_BLOB_SCREENSHOT to a PNG path";
    const auto shot = [&path](QWidget &w, const char *suffix) {
        QTest::qWait(200);
        QString file = path;
        file.replace(QStringLiteral(".png"), QLatin1String(suffix) + QStringLiteral(".png"));
        ASSERT_TRUE(w.grab().save(file)) << file.toStdString();
    };
    auto w = editor(4);
    w->resize(760, 420);
    w->HEX->setCaret(40);
    QTest::keyClicks(w->HEX, QStringLiteral("41"));
    shot(*w, "-hex");
    m_answer = false;
    w->pc->setCurrentIndex(1);
    shot(*w, "-text");
    w->pc->setCurrentIndex(3);
    shot(*w, "-rtf");
    w->close();
    auto p = editor(3);
    p->resize(760, 420);
    p->pc->setCurrentIndex(2);
    shot(*p, "-picture");
}

} // namespace

namespace {

TEST(HexView, CaretSelectionAndTypingAsInHexEditors)
{
    HexView view;
    view.resize(600, 200);
    view.show();
    QByteArray bytes(40, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i);
    view.setData(bytes);
    view.setFocus();

    // Hex digits fill the byte's two halves, then the caret goes on to the next byte.
    QTest::keyClicks(&view, QStringLiteral("aBz"));
    EXPECT_EQ(uchar(view.document().bytes().at(0)), 0xAB);
    EXPECT_EQ(view.caret(), 1);
    // Right goes half a byte in the hex column; Down a row of 16.
    QTest::keyClick(&view, Qt::Key_Right);
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.caret(), 17);
    QTest::keyClicks(&view, QStringLiteral("f"));
    EXPECT_EQ(uchar(view.document().bytes().at(17)), 0x1F); // the low half
    EXPECT_EQ(view.caret(), 18);
    // Tab: the text column takes characters.
    QTest::keyClick(&view, Qt::Key_Tab);
    EXPECT_TRUE(view.caretInText());
    QTest::keyClicks(&view, QStringLiteral("Hi"));
    EXPECT_EQ(view.document().bytes().mid(18, 2), QByteArray("Hi"));
    EXPECT_TRUE(view.document().isChanged(19));
    EXPECT_FALSE(view.document().isChanged(20));
    // Shift extends the selection; Ctrl+C copies it as the column shows it.
    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_EQ(view.caret(), 16);
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(view.selectionStart(), 16);
    EXPECT_EQ(view.selectionEnd(), 18);
    QTest::keyClick(&view, Qt::Key_Tab);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("10 1F 48"));
    // Ends and the end of the value; typing never grows it.
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(view.caret(), 39);
    EXPECT_FALSE(view.hasSelection());
    QTest::keyClicks(&view, QStringLiteral("12"));
    EXPECT_EQ(view.document().size(), 40);
    EXPECT_EQ(uchar(view.document().bytes().at(39)), 0x12);
    EXPECT_EQ(view.caret(), 39);
    // A click in the text column puts the caret on the byte under it.
    QTest::mouseClick(
        view.viewport(), Qt::LeftButton, {}, QPoint(view.viewport()->width() - 30, 5));
    EXPECT_TRUE(view.caretInText());
    EXPECT_LT(view.caret(), 16);
}

} // namespace
