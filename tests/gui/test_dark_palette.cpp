/*
 * Checks that text keeps enough contrast with its background when the application runs under a
 * dark palette, and that a light palette leaves the fixed colours as they are. The fixture swaps
 * the application's style, palette and font before the windows are built and puts them back
 * afterwards. The window test then measures contrast in three ways: from painted pixels for the
 * explorer tree, from model roles for the grid, and from Scintilla's style settings for the
 * editors. The theme functions get a test of their own that needs no window.
 */
#include "tests/gui/shell_fixture.h"

#include "browse/ui/object_explorer.h"
#include "browse/ui/register_explorer_windows.h"
#include "browse/ui/register_table_window.h"
#include "browse/ui/table_window.h"
#include "common/ui/text_control.h"
#include "common/ui/theme.h"
#include "scripts/ui/history_window.h"
#include "scripts/ui/register_script_windows.h"
#include "scripts/ui/sql_editor_window.h"
#include "session/connection.h"
#include "session/data_module.h"
#include "session/query.h"
#include "shell/ui/shell_controller.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMdiSubWindow>
#include <QPainter>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

// setColor() without a colour group sets the role for active, inactive and disabled widgets alike,
// so the result does not depend on which window has the focus.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 48));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 32));
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(50, 50, 54));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    p.setColor(QPalette::ToolTipBase, QColor(60, 60, 40));
    p.setColor(QPalette::ToolTipText, QColor(240, 240, 220));
    p.setColor(QPalette::Highlight, QColor(38, 79, 120));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(110, 170, 255));
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    return p;
}

// The main window with the real explorer, editor, history and table windows, created under a
// dark Fusion palette; glyphs are drawn without smoothing so that their pixels are their pen.
class DarkPaletteTest : public ShellFixture
{
protected:
    // The old look is read before anything is replaced, because TearDown() needs it. Style,
    // palette and font go in ahead of ShellFixture::SetUp() and restart(), so whatever those build
    // starts out dark.
    void SetUp() override
    {
        m_savedPalette = QApplication::palette();
        // Kept by name, not by pointer: QApplication owns its style and deletes the old one when a
        // new one is set.
        m_savedStyle = QApplication::style()->name();
        m_savedFont = QApplication::font();
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(darkPalette());
        QFont font = QApplication::font();
        // With smoothing, the edge of a letter is a blend of pen and background. The tree check
        // below would count that blend as an ink of its own and fail on it.
        font.setStyleStrategy(QFont::NoAntialias);
        QApplication::setFont(font);
        ShellFixture::SetUp();
        QFile::remove(defaultAutosavePath());
        registerScriptWindows();
        registerExplorerWindows();
        registerTableWindow();
        restart();
    }
    // The windows go first and the look after them. Style, palette and font belong to the
    // application and would otherwise carry over into later tests of the same process.
    void TearDown() override
    {
        QFile::remove(defaultAutosavePath());
        ShellFixture::TearDown();
        QApplication::setStyle(m_savedStyle);
        QApplication::setPalette(m_savedPalette);
        QApplication::setFont(m_savedFont);
    }

    QPalette m_savedPalette;
    QString m_savedStyle;
    QFont m_savedFont;
};

// The lowest byte is red: 0x0000FF gives (255, 0, 0), and 0x201E1E gives (30, 30, 32), the dark
// Base colour.
QColor rgb(long value)
{
    // Scintilla's colours are BGR.
    return QColor(int(value & 0xff), int((value >> 8) & 0xff), int((value >> 16) & 0xff));
}

// Every style an editor shows text in (those its lexer names), against its paper and the
// caret line.
void expectReadableEditor(TextControl *control, const char *what)
{
    // Style 0 is checked even when the control has no lexer.
    QList<int> styles{0};
    if (QsciLexer *lexer = control->lexer()) {
        for (int style = 1; style < 128; ++style) {
            // A lexer returns an empty description for a style number it does not use.
            if (!lexer->description(style).isEmpty())
                styles.append(style);
        }
    }
    // The caret line replaces a style's own paper, so every foreground has to pass against both.
    const QColor caret = rgb(control->SendScintilla(QsciScintillaBase::SCI_GETCARETLINEBACK));
    for (const int style : styles) {
        const QColor fore = rgb(control->SendScintilla(QsciScintillaBase::SCI_STYLEGETFORE, style));
        const QColor back = rgb(control->SendScintilla(QsciScintillaBase::SCI_STYLEGETBACK, style));
        EXPECT_GE(contrastRatio(fore, back), ReadableContrast)
            << what << " style " << style << ": " << fore.name().toStdString() << " on "
            << back.name().toStdString();
        EXPECT_GE(contrastRatio(fore, caret), ReadableContrast)
            << what << " style " << style << " on the caret line";
    }
    // The line number margin has a predefined Scintilla style that a lexer need not name, so the
    // loop above may not reach it.
    const int numbers = QsciScintillaBase::STYLE_LINENUMBER;
    EXPECT_GE(
        contrastRatio(rgb(control->SendScintilla(QsciScintillaBase::SCI_STYLEGETFORE, numbers)),
                      rgb(control->SendScintilla(QsciScintillaBase::SCI_STYLEGETBACK, numbers))),
        ReadableContrast)
        << what << " line numbers";
}

TEST_F(DarkPaletteTest, EveryTextReadsOnItsBackground)
{
    m_main->resize(1100, 700);
    const QString db = m_dir.filePath(QStringLiteral("dark.db"));
    {
        // The setup connection lives in this block only and is gone before the shell opens the
        // same file.
        Connection setup;
        setup.setConnectionString(QStringLiteral("Data Source=") + db);
        setup.open();
        for (const char *sql :
             {"create table customers (id integer primary key, name varchar(40) not null, "
              "city varchar(30))",
              "insert into customers values (1, 'Smith', 'Paris'), (2, 'Jones', NULL)",
              "create view v_customers as select name from customers"}) {
            Query query(&setup);
            query.setSql(QString::fromUtf8(sql));
            query.execSql();
        }
    }
    shell().OpenConnection(QStringLiteral("Data Source=") + db);
    auto *explorer = qobject_cast<Tfrm_welk_ObjectExplorer *>(m_main->explorer());
    ASSERT_NE(explorer, nullptr);
    explorer->Tree->expandAll();

    auto *editor = qobject_cast<Twnd_welk_Query *>(open("Twnd_welk_Query", QString(), true));
    ASSERT_NE(editor, nullptr);
    editor->Editor->setText(QStringLiteral("-- comment\nselect id, 'text', \"name\", 42 from "
                                           "customers;\nselect * from missing;\n"));
    auto *history = qobject_cast<Twnd_welk_History *>(open("Twnd_welk_History", QString()));
    ASSERT_NE(history, nullptr);
    m_main->OpenObject({okTable, QString(), QStringLiteral("customers")},
                       QStringLiteral("customers"));
    auto *table = qobject_cast<Twnd_welk_Table *>(
        m_main->FindChild(QLatin1String(TableWindowClass), QStringLiteral("customers")));
    ASSERT_NE(table, nullptr);
    table->pc->setCurrentWidget(table->tsData);
    m_main->show();
    // Runs the event loop for a moment, so that pending layout and painting are done before the
    // grab.
    QTest::qWait(100);
    const QImage shot = m_main->grab().toImage();
    // When the variable is unset the path is empty and no picture is written; when it is set, a
    // failed save fails the test.
    const QString path = qEnvironmentVariable("WELKOR_DARK_SCREENSHOT");
    if (!path.isEmpty()) {
        EXPECT_TRUE(shot.save(path));
    }

    // Explorer: each node as drawn, selected or not; left of the text is its icon.
    QTreeWidget *tree = explorer->Tree;
    int nodes = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        for (const bool selected : {false, true}) {
            // The option is filled by hand so that the delegate can paint each node into an image
            // of its own, whatever the tree's scroll position or current selection.
            QStyleOptionViewItem option;
            option.initFrom(tree->viewport());
            option.palette = tree->palette();
            option.font = tree->font();
            option.rect = QRect(0, 0, 400, 18);
            option.state
                = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
            QImage image(option.rect.size(), QImage::Format_RGB32);
            // The delegate may leave an unselected row's background alone, so the image starts
            // with the colour the view would have there.
            image.fill(tree->palette().color(QPalette::Base));
            {
                QPainter painter(&image);
                tree->itemDelegate()->paint(&painter, option, tree->indexFromItem(*it));
            }
            // Sampled near the top right corner, beyond the end of a short name, so it is the
            // selection's colour when the node is painted selected.
            const QColor back = image.pixelColor(398, 1);
            QSet<QRgb> inks;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 24; x < image.width(); ++x) {
                    if (image.pixel(x, y) != back.rgb())
                        inks.insert(image.pixel(x, y));
                }
            }
            // Without this a node that draws no text would pass, since the loop below would have
            // nothing to compare.
            EXPECT_FALSE(inks.isEmpty()) << (*it)->text(0).toStdString();
            for (const QRgb ink : std::as_const(inks)) {
                EXPECT_GE(contrastRatio(QColor(ink), back), ReadableContrast)
                    << (*it)->text(0).toStdString() << (selected ? " selected" : "");
            }
        }
        ++nodes;
    }
    // A tree that was not filled would pass the loop unnoticed.
    EXPECT_GE(nodes, 4);

    // The grid: every cell's text on its column's colour.
    QTableView *grid = table->dbg;
    QAbstractItemModel *model = grid->model();
    ASSERT_GT(model->rowCount(), 0);
    const QColor text = grid->palette().color(QPalette::Text);
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex index = model->index(row, column);
            // An invalid value means that the model sets no colour, and the palette's Base and
            // Text then apply.
            const QVariant brush = model->data(index, Qt::BackgroundRole);
            const QColor back = brush.isValid() ? brush.value<QBrush>().color()
                                                : grid->palette().color(QPalette::Base);
            const QVariant foreground = model->data(index, Qt::ForegroundRole);
            const QColor fore = foreground.isValid() ? foreground.value<QBrush>().color() : text;
            EXPECT_GE(contrastRatio(fore, back), ReadableContrast) << row << ", " << column;
        }
    }

    // The editors: the script with its SQL colours, the result buffer, the history.
    expectReadableEditor(editor->Editor, "script");
    expectReadableEditor(editor->Buffer, "buffer");
    expectReadableEditor(history->Buffer, "history");
}

TEST(Theme, LightPaletteKeepsTheFixedColours)
{
    QPalette light;
    // Base and Text are set here so that the result does not hang on the desktop's own palette.
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::Text, Qt::black);
    EXPECT_FALSE(isDarkPalette(light));
    EXPECT_TRUE(isDarkPalette(darkPalette()));
    const QColor key(192, 220, 192);
    EXPECT_EQ(themedBackground(key, light), key);
    EXPECT_EQ(themedText(QColor(0, 0, 255), Qt::white, light), QColor(0, 0, 255));
    EXPECT_EQ(caretLineColour(light), QColor(255, 255, 0));
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    // Blue has luminance 0.0722 and the dark Base about 0.013, so the ratio is (0.0722 + 0.05) /
    // (0.013 + 0.05), about 1.94. That is hard to read, and readableOn() has to return another
    // shade to pass the next check.
    EXPECT_NEAR(contrastRatio(QColor(0, 0, 255), QColor(30, 30, 32)), 1.94, 0.05);
    EXPECT_GE(contrastRatio(readableOn(QColor(0, 0, 255), QColor(30, 30, 32)), QColor(30, 30, 32)),
              ReadableContrast);
}

} // namespace
