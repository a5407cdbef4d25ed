/*
 * Drives the CSV import wizard through its own widgets and checks both what it shows and what ends
 * up in an SQLite table. Each test builds a database and a CSV file in a temporary directory, then
 * a log and a wizard working on them. Setting the file name makes the wizard read the file at
 * once. Calls to next() then lead from the file page through the field assignment and the import
 * options to the confirmed import and its log page. Each step depends on the state left by the one
 * before, so the order of calls within a test matters.
 */
#include "common/ui/message_boxes.h"
#include "exchange/ui/import_wizard.h"
#include "session/connection.h"
#include "session/event_log.h"
#include "tests/db/table_rows.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QStringList texts(const QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out.append(list->item(i)->text());
    return out;
}

// The ORDER BY fixes the row order, so callers can compare whole lists. The expected values below
// show the form: columns joined by "|", with "-" for a column that got no value, as in "2|-|7".
QStringList rows(Connection &db)
{
    return tableRows(db.driver(), QStringLiteral("SELECT * FROM items ORDER BY id"));
}

// An SQLite file in dir with the table items made by the statements, and a CSV file there.
struct WizardFiles
{
    // The statements run in the order given, so CREATE TABLE has to precede any INSERT. The checks
    // here are EXPECT because the ASSERT macros return from the function, which a constructor does
    // not allow. The CSV content is raw bytes, so a test can choose its encoding and line ends.
    // The local QFile closes when the constructor ends, so the bytes are on disk before a wizard
    // opens the file.
    WizardFiles(const QStringList &statements, const char *csvName, const QByteArray &csvBytes)
    {
        EXPECT_TRUE(dir.isValid());
        db.setConnectionString(QStringLiteral("Data Source=")
                               + dir.filePath(QStringLiteral("w.db")));
        db.open();
        qint64 n = 0;
        for (const QString &sql : statements)
            db.driver().execute(sql, {}, &n);
        csv = dir.filePath(QLatin1String(csvName));
        QFile file(csv);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(csvBytes);
    }
    // Declared before db on purpose: members are destroyed in reverse order, so the connection
    // goes before the directory that holds its database file is removed.
    QTemporaryDir dir;
    Connection db;
    QString csv;
};

} // namespace

// Choose a CSV file, reorder the assignment, import, save the log.
TEST(ImportWizardTest, ImportsAnAssignedCsvAndSavesTheLog)
{
    // The CSV columns differ from the table in order and letter case, and Extra has no field to go
    // to. Row 1 already exists without a price, so one record updates and the other appends.
    WizardFiles files(
        {QStringLiteral("CREATE TABLE items (id integer primary key, name text, price integer)"),
         QStringLiteral("INSERT INTO items VALUES (1, 'old', NULL)")},
        "Items.CSV",
        "Price;ID;NAME;Extra\r\n5;1;one;x\r\n7;2;two;y\r\n");
    QTemporaryDir &dir = files.dir;
    Connection &db = files.db;
    const QString csv = files.csv;

    TEventLog log;
    Twnd_welk_Import wizard(db, log, QString(), QStringLiteral("items"), QStringLiteral("id"));
    wizard.show();
    EXPECT_EQ(wizard.windowTitle(), QStringLiteral("Import Wizard"));
    EXPECT_FALSE(wizard.cbTable->isEnabled());

    wizard.eFile->setText(csv);
    EXPECT_TRUE(wizard.csvPanel->isVisible());
    // The text box shows CRLF as plain line breaks and drops the last one.
    EXPECT_EQ(wizard.Memo->toPlainText(),
              QStringLiteral("Price;ID;NAME;Extra\n5;1;one;x\n7;2;two;y"));

    wizard.next();
    ASSERT_EQ(wizard.currentPage(), Twnd_welk_Import::WizPage2);
    EXPECT_EQ(texts(wizard.bg1),
              (QStringList{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("price")}));
    const QString empty = QStringLiteral("<empty>");
    // Position j feeds field j of the left list. Names match regardless of case, so ID, NAME and
    // Price face id, name and price. The unmatched Extra follows, then the "<empty>" entries used
    // to leave a field out.
    EXPECT_EQ(texts(wizard.bg2),
              (QStringList{QStringLiteral("ID"),
                           QStringLiteral("NAME"),
                           QStringLiteral("Price"),
                           QStringLiteral("Extra"),
                           empty,
                           empty,
                           empty}));
    EXPECT_EQ(wizard.bg2Caption->text(), QStringLiteral("Source: Items.CSV"));
    EXPECT_EQ(wizard.sg->rowCount(), 3);
    // Rows count from the header line and columns keep the CSV order, so (2, 2) is the third value
    // of "7;2;two;y".
    EXPECT_EQ(wizard.sg->item(2, 2)->text(), QStringLiteral("two"));

    // Drags: an "<empty>" button up to the name's position leaves the name alone, and Price
    // moves up to feed the price.
    ASSERT_TRUE(wizard.bg2->model()->moveRow(QModelIndex(), 4, QModelIndex(), 1));
    // The destination is a position counted before the move. After the first move the list is ID,
    // <empty>, NAME, Price, Extra and so on. Moving row 2 to before row 4 puts NAME behind Price,
    // which brings Price to position 2, facing the price field.
    ASSERT_TRUE(wizard.bg2->model()->moveRow(QModelIndex(), 2, QModelIndex(), 4));
    EXPECT_EQ(texts(wizard.bg2).mid(0, 4),
              (QStringList{
                  QStringLiteral("ID"), empty, QStringLiteral("Price"), QStringLiteral("NAME")}));

    wizard.next();
    ASSERT_EQ(wizard.currentPage(), Twnd_welk_Import::WizPage3);
    EXPECT_TRUE(wizard.rbAppendUpdate->isChecked());
    EXPECT_TRUE(wizard.cbxUpdate->isChecked());
    wizard.cbxUpdate->setChecked(false);

    QStringList asked;
    {
        // Answers the confirmation in place of a user and records its text. The block limits the
        // handler to this one call of next(), which returns only when the import is done.
        const ScopedMessageHandler yes([&](const ShownMessage &m) {
            asked.append(m.text);
            return true;
        });
        wizard.next();
    }
    EXPECT_EQ(asked, QStringList{QStringLiteral("Do you want to start import?")});
    ASSERT_EQ(wizard.currentPage(), Twnd_welk_Import::WizPage4);
    EXPECT_TRUE(wizard.ELBox->isVisible());
    EXPECT_EQ(wizard.ELBox->count(), log.Count());
    EXPECT_EQ(wizard.ELBox->currentRow(), log.Count() - 1);
    EXPECT_EQ(wizard.ELBox->item(0)->text(), QStringLiteral("CSV Import: ") + csv);
    const QStringList logged = texts(wizard.ELBox);
    EXPECT_TRUE(logged.contains(QStringLiteral("2 records imported (1 updated, 1 appended)")))
        << logged.join(QLatin1Char('\n')).toStdString();
    // Record 5;1;one;x meets the existing id 1: its price becomes 5, while the name stays "old"
    // because "<empty>" faces it. Record 7;2;two;y is new and gets no name for the same reason.
    EXPECT_EQ(rows(db), (QStringList{QStringLiteral("1|old|5"), QStringLiteral("2|-|7")}))
        << logged.join(QLatin1Char('\n')).toStdString();

    const QString saved = dir.filePath(QStringLiteral("items_Import.log"));
    wizard.saveLogTo(saved);
    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Each entry ends with a line break, so splitting leaves an empty piece after the last one:
    // three entries would give four pieces.
    EXPECT_EQ(lines.size(), log.Count() + 1);
    // The file is opened without text mode, so the CR of each line end stays visible here.
    EXPECT_TRUE(lines[0].endsWith(": CSV Import: " + csv.toUtf8() + "\r"));

    // Back from the last page leads to the first.
    wizard.back();
    EXPECT_EQ(wizard.currentPage(), Twnd_welk_Import::WizPage1);
}

// Return presses Next; the two assignment lists keep position j facing position j; after the
// run the page shows the log, not the progress text; the time of a log entry is never under
// its image.
TEST(ImportWizardTest, ReturnListsLogPageAndLogItemsLineUp)
{
    WizardFiles files({QStringLiteral("CREATE TABLE items (id integer primary key, name text, "
                                      "price integer, note text, kind text)")},
                      "items.csv",
                      "ID;NAME;Price;Other\n1;one;5;x\n");
    Connection &db = files.db;
    const QString csv = files.csv;
    TEventLog log;
    Twnd_welk_Import wizard(db, log, QString(), QStringLiteral("items"), QStringLiteral("id"));
    wizard.show();
    // Key events and item positions need a window that is really on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wizard));
    wizard.eFile->setText(csv);
    wizard.eFile->setFocus();
    QTest::keyClick(wizard.eFile, Qt::Key_Return);
    ASSERT_EQ(wizard.currentPage(), Twnd_welk_Import::WizPage2);
    // Lets the pending layout of the new page finish before positions are measured.
    QApplication::processEvents();
    ASSERT_GE(wizard.bg2->count(), wizard.bg1->count());
    for (int j = 0; j < wizard.bg1->count(); ++j) {
        const QRect target = wizard.bg1->visualItemRect(wizard.bg1->item(j));
        const QRect source = wizard.bg2->visualItemRect(wizard.bg2->item(j));
        // The lists have separate viewports, so both positions are mapped to the wizard's
        // coordinates before they are compared.
        EXPECT_EQ(wizard.bg1->viewport()->mapTo(&wizard, target.topLeft()).y(),
                  wizard.bg2->viewport()->mapTo(&wizard, source.topLeft()).y())
            << "position " << j;
        EXPECT_EQ(target.height(), source.height()) << "position " << j;
    }

    wizard.next();
    {
        const ScopedMessageHandler yes([](const ShownMessage &) { return true; });
        wizard.next();
    }
    ASSERT_EQ(wizard.currentPage(), Twnd_welk_Import::WizPage4);
    EXPECT_TRUE(wizard.ELBox->isVisible());
    EXPECT_FALSE(wizard.lProgress->isVisible()
                 && wizard.lProgress->text().contains(QStringLiteral("please wait")));

    // Get(0) below needs at least one entry.
    ASSERT_GT(log.Count(), 0);
    const QFontMetrics metrics = wizard.ELBox->fontMetrics();
    const QRect item(0, 0, 1000, 18);
    for (int level = 0; level <= 1; ++level) {
        const Twnd_welk_Import::LogItemGeometry g
            = Twnd_welk_Import::logItemGeometry(metrics, item, level);
        // Measures the text with the same font metrics the geometry was computed from, so the
        // result holds for whatever font the platform supplies.
        const int timeEnd
            = g.time.left() + metrics.horizontalAdvance(TEventLog::timeText(log.Get(0).Time));
        EXPECT_LT(timeEnd, g.divider);
        EXPECT_LT(g.divider, g.image.left());
        EXPECT_LE(g.image.right(), g.text.left());
    }
}

// The wizard shows what sniffing found, each item changeable, and previews the records as they
// will be stored: the target field's type over each column, a cell that will not convert in
// red with the reason; a changed choice shows at once. With WELKOR_IMPORT_SCREENSHOT set, the
// page is also saved there as a PNG for a person to look at.
TEST(ImportWizardTest, PreviewShowsTheTypedRowsAndFollowsTheChoices)
{
    // The bytes FC and F6 are ü and ö in Windows-1252 and do not form valid UTF-8 here. 24.12.2023
    // can only be day first, which also settles the ambiguous 01.02.2024. In the last record x,
    // n/a and 31 February fail to convert, while "bad" is fine as a text.
    WizardFiles files({QStringLiteral("CREATE TABLE items (id integer primary key, name text, "
                                      "price real, sold date)")},
                      "prices.csv",
                      "id;name;price;sold\n1;M\xFCller;1.234,5;24.12.2023\n2;K\xF6ln;7,25;"
                      "01.02.2024\nx;bad;n/a;31.02.2024\n");
    TEventLog log;
    Twnd_welk_Import wizard(
        files.db, log, QString(), QStringLiteral("items"), QStringLiteral("id"));
    wizard.resize(900, 720);
    wizard.show();
    wizard.eFile->setText(files.csv);

    EXPECT_EQ(
        wizard.lFound->text(),
        QStringLiteral("Found: Encoding: Windows-1252; Separator: ;; Decimal mark: ,; Header: "
                       "yes; Date order of sold: dd.mm.yyyy"));
    EXPECT_TRUE(wizard.cbxHeader->isChecked());
    QTableWidget *grid = wizard.sgPreview;
    ASSERT_EQ(grid->columnCount(), 4);
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_TRUE(grid->horizontalHeaderItem(0)->text().startsWith(QStringLiteral("id\n")));
    const auto cell = [&](int r, int c) {
        return grid->item(r, c)->text();
    };
    EXPECT_EQ(cell(0, 1), QString::fromUtf8("Müller"));
    // The dot groups thousands and the comma is the decimal mark, so 1.234,5 becomes 1234.5.
    EXPECT_EQ(cell(0, 2), QStringLiteral("1234.5"));
    EXPECT_EQ(cell(1, 2), QStringLiteral("7.25"));
    EXPECT_EQ(cell(0, 3), QStringLiteral("2023-12-24"));
    EXPECT_TRUE(grid->item(0, 2)->toolTip().isEmpty());
    // The third line: none of its typed cells converts.
    for (int c : {0, 2, 3}) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(grid->item(2, c)->toolTip().isEmpty());
        EXPECT_EQ(grid->item(2, c)->background().color(), QColor(0xFF, 0xC8, 0xC8));
    }
    EXPECT_EQ(grid->item(2, 0)->toolTip(),
              QStringLiteral("'x' is not a valid integer value for field 'id'"));

    const QString shot = qEnvironmentVariable("WELKOR_IMPORT_SCREENSHOT");
    if (!shot.isEmpty()) {
        // Runs the event loop for a moment so that the page is painted before it is grabbed.
        QTest::qWait(100);
        EXPECT_TRUE(wizard.grab().save(shot));
    }

    // Another decimal mark and encoding: the preview follows at once.
    wizard.cbDecimal->setCurrentText(QStringLiteral("."));
    // With a dot as decimal mark, 1.234,5 no longer converts, so the cell gains a reason.
    EXPECT_FALSE(grid->item(0, 2)->toolTip().isEmpty()) << cell(0, 2).toStdString();
    wizard.cbEncoding->setCurrentText(QStringLiteral("ISO-8859-15"));
    EXPECT_TRUE(wizard.lFound->text().startsWith(QStringLiteral("Found: Encoding: ISO-8859-15;")));
    // F6 is ö in ISO-8859-15 too, so the name stays the same although the encoding changed.
    EXPECT_EQ(cell(1, 1), QString::fromUtf8("Köln"));
    // No header, fields by position: the first line is data, and its names do not convert.
    wizard.cbxHeader->setChecked(false);
    wizard.cbxAssign->setChecked(false);
    ASSERT_EQ(grid->rowCount(), 4);
    ASSERT_EQ(grid->columnCount(), 4);
    EXPECT_FALSE(grid->item(0, 0)->toolTip().isEmpty());
    // Puts the header, assignment and decimal choices back before the import, which depends on
    // them. The encoding stays at ISO-8859-15, which reads both names correctly.
    wizard.cbxHeader->setChecked(true);
    wizard.cbxAssign->setChecked(true);
    wizard.cbDecimal->setCurrentIndex(0);

    // The import reads the file as previewed.
    wizard.next();
    ASSERT_EQ(wizard.currentPage(), Twnd_welk_Import::WizPage2);
    EXPECT_EQ(grid->rowCount(), 3);
    wizard.next();
    {
        const ScopedMessageHandler yes([](const ShownMessage &) { return true; });
        wizard.next();
    }
    ASSERT_EQ(wizard.currentPage(), Twnd_welk_Import::WizPage4);
    // Only the two records that convert are stored; the third leaves no row. 01.02.2024 arrives as
    // 1 February, following the day-first order.
    EXPECT_EQ(rows(files.db),
              (QStringList{QString::fromUtf8("1|Müller|1234.5|2023-12-24"),
                           QString::fromUtf8("2|Köln|7.25|2024-02-01")}))
        << texts(wizard.ELBox).join(QLatin1Char('\n')).toStdString();
}
