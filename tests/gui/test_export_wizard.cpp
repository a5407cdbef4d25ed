/*
 * Drives the export wizard from its opening to the finished file: the names it proposes, the CSV,
 * XML and printed output, cancelling, and statements that must not change the database. The wizard
 * is modal, so a timer started beforehand finds it from inside its own event loop and hands it to
 * the test's function. Warnings and errors are gathered in m_messages, which the tests read once
 * the run is over. Two tests do without the modal window: one paints a print table directly, the
 * other presses the buttons of a wizard it built itself on a PostgreSQL connection.
 */
#include "script_window_fixture.h"

#include "exchange/ui/export_wizard.h"
#include "exchange/ui/grid_printout.h"
#include "tests/db/scratch_objects.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

class ExportWizardTest : public ScriptWindowFixture
{
protected:
    void SetUp() override
    {
        ScriptWindowFixture::SetUp();
        registerExportWizard();
        run(QStringLiteral("CREATE TABLE t (id integer, name varchar(20), note text, pic blob)"));
        // The rows hold the awkward values: a separator and quotes inside a text, a letter outside
        // ASCII, NULL in each column but the id, and a BLOB.
        run(QStringLiteral("INSERT INTO t VALUES (1, 'Smith; \"Sons\"', 'first', x'00'), "
                           "(2, 'Zoë', NULL, NULL), (3, NULL, 'a;b', NULL)"));
    }
    // Both hooks are set for the whole process and would outlive the fixture. A preview runner set
    // by a test may also hold references to that test's local variables, which are gone by now.
    void TearDown() override
    {
        Twnd_welk_Query::setExportHandler({});
        setPrintPreviewRunner({});
        ScriptWindowFixture::TearDown();
    }

    // Uses the application's own connection, so a "begin" sent through here opens the user's
    // transaction that the wizard then meets.
    void run(const QString &sql)
    {
        Query query(&m_data->Database);
        query.setSql(sql);
        query.execSql();
    }

    // Runs open (which shows the wizard modally); drive gets the wizard once it is shown and
    // is left to close it (else Cancel does). False when no wizard came.
    static bool withWizard(const std::function<void()> &open,
                           const std::function<void(Twnd_welk_Export &)> &drive)
    {
        bool shown = false;
        // The statement runs before the wizard shows: look until it is there. Stopped when
        // no wizard came, so it cannot fire later.
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // The cast gives null when no modal window is up or when it is another one, such as
            // the box shown while a statement runs. The next tick then looks again.
            auto *wizard = qobject_cast<Twnd_welk_Export *>(QApplication::activeModalWidget());
            if (!wizard || !wizard->isVisible())
                return;
            // Stopped before drive runs, because drive may turn the event loop, and another tick
            // would then start it a second time on the same wizard.
            timer.stop();
            shown = true;
            drive(*wizard);
            // A wizard left open would keep open() from returning.
            if (wizard->isVisible())
                wizard->bCancel->click();
        });
        timer.start();
        // Blocks while the wizard is up; the ticks above arrive through the event loop that runs
        // inside this call.
        open();
        timer.stop();
        return shown;
    }

    // Puts the statement into a new editor and presses Export.
    bool exportFromEditor(const QString &statement,
                          const std::function<void(Twnd_welk_Export &)> &drive)
    {
        Twnd_welk_Query *editor = newEditor();
        editor->Editor->setText(statement);
        // Export takes the statement at the caret, so the caret is put at the start of the text.
        editor->Editor->setCursorPosition(0, 0);
        return withWizard([editor] { editor->acExport->trigger(); }, drive);
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        // The marker tells a file that could not be opened from one that is empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

// One wizard does all three exports, going back to the first page in between, so each must start
// clean after the one before.
TEST_F(ExportWizardTest, CsvThenXmlThenPrinterFromAnSqlEditor)
{
    const QString pdf = m_dir.filePath(QStringLiteral("printout.pdf"));
    // Stands in for the preview window: it paints straight into a PDF, whose text can be read
    // afterwards.
    setPrintPreviewRunner(
        [&](QWidget *, QPrinter &printer, const std::function<void(QPrinter *)> &paint) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            paint(&printer);
        });
    const QString base = m_dir.filePath(QStringLiteral("SQLEditor #1"));
    const bool shown
        = exportFromEditor(QStringLiteral("select * from t"), [&](Twnd_welk_Export &w) {
              EXPECT_EQ(w.windowTitle(), QStringLiteral("Export Wizard"));
              EXPECT_EQ(w.eFile->text(), QStringLiteral("SQLEditor #1"));
              EXPECT_EQ(w.cbHorz->count(), 3); // the BLOB is never offered
              // No field is chosen beforehand, so the user has to pick the pivot fields.
              EXPECT_EQ(w.cbHorz->currentIndex(), -1);
              EXPECT_FALSE(w.gbCSV->isVisibleTo(&w));
              // No type chosen yet: Next does nothing.
              w.bNext->click();
              EXPECT_EQ(w.pages->currentIndex(), 0);

              // A full path keeps the files in the scratch directory. From here each type changes
              // only the extension: none for the printer, then .csv, then .xml, then none again.
              w.eFile->setText(base);
              w.rbPrinter->click();
              EXPECT_EQ(w.eFile->text(), base);
              w.rbCSV->click();
              EXPECT_EQ(w.eFile->text(), base + QStringLiteral(".csv"));
              EXPECT_TRUE(w.gbCSV->isVisibleTo(&w));
              // This entry is the semicolon, as the expected file below shows.
              w.cbSep->setCurrentIndex(1);
              w.cbxQuote->setChecked(true);
              w.bNext->click();
              EXPECT_EQ(w.pages->currentIndex(), 1);
              EXPECT_EQ(w.Progress->text(), QStringLiteral("Exported rows: 3"));

              w.bBack->click();
              w.rbXML->click();
              EXPECT_EQ(w.eFile->text(), base + QStringLiteral(".xml"));
              EXPECT_FALSE(w.gbCSV->isVisibleTo(&w));
              w.bNext->click();
              EXPECT_EQ(w.Progress->text(), QStringLiteral("Exported rows: 3"));

              w.bBack->click();
              w.rbPrinter->click();
              EXPECT_EQ(w.eFile->text(), base);
              w.bNext->click();
              EXPECT_EQ(w.Progress->text(), QStringLiteral("Exported rows: 3"));
          });
    ASSERT_TRUE(shown);
    EXPECT_TRUE(m_messages.isEmpty());

    // Quoting applies to the text fields and not to the ids or the header. A NULL text becomes an
    // empty pair of quotes, and the BLOB column is left out.
    EXPECT_EQ(readFile(base + QStringLiteral(".csv")).toStdString(),
              "id;name;note\r\n"
              "1;\"Smith; \"Sons\"\";\"first\"\r\n"
              "2;\"Zoë\";\"\"\r\n"
              "3;\"\";\"a;b\"\r\n");
    const QByteArray xml = readFile(base + QStringLiteral(".xml"));
    // Unlike the CSV file, the XML still declares the BLOB as a field, though no row below carries
    // a value for it.
    EXPECT_TRUE(
        xml.contains("<FIELD attrname=\"pic\" fieldtype=\"bin.hex\" subtype=\"Binary\"/>\r\n"));
    // A NULL field has no attribute at all, so row 2 has neither note nor pic. The letter ë is
    // code point 235 and is written as &#235;.
    EXPECT_TRUE(xml.contains("<ROW id=\"1\" name=\"Smith; &quot;Sons&quot;\" note=\"first\"/>\r\n"
                             "<ROW id=\"2\" name=\"Zo&#235;\"/>\r\n"
                             "<ROW id=\"3\" note=\"a;b\"/>\r\n</ROWDATA>"))
        << xml.toStdString();

    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // Also true when the program cannot be started. The checks above have run by then, so skipping
    // gives up only those on the printed text.
    if (!pdftotext.waitForFinished(30000) || pdftotext.exitCode() != 0)
        GTEST_SKIP() << "pdftotext (poppler-utils) is needed to read the printout";
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    for (const char *expected :
         {"SQLEditor #1", "Page 1 of 1", "Smith; \"Sons\"", "Zoë", "a;b", "note"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                                << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("pic")));
}

// Covers the ways an export ends without a file: no rows, a failing statement, incomplete pivot
// settings, and Cancel in the middle of writing.
TEST_F(ExportWizardTest, NothingToDoPivotConditionsAndCancel)
{
    // No rows: a warning; a statement that fails: the database's error; no wizard.
    struct Case
    {
        const char *statement;
        MessageKind kind;
        const char *text;
    } cases[] = {
        {"select * from t where id > 99", MessageKind::Warning, "Nothing to do"},
        {"select * from nowhere", MessageKind::Error, "no such table: nowhere"},
    };
    for (const Case &c : cases) {
        m_messages.clear();
        EXPECT_FALSE(exportFromEditor(QString::fromLatin1(c.statement), [](Twnd_welk_Export &) {}));
        // Fatal, because the next lines read element 0.
        ASSERT_EQ(m_messages.size(), 1);
        EXPECT_EQ(m_messages[0].kind, c.kind);
        EXPECT_TRUE(m_messages[0].text.contains(QLatin1String(c.text)))
            << m_messages[0].text.toStdString();
    }

    m_messages.clear();
    run(QStringLiteral("CREATE TABLE big (n integer, label text)"));
    // Counts from 1 to 1000, so that plenty of rows remain when the export is stopped at the
    // tenth.
    run(QStringLiteral("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < "
                       "1000) INSERT INTO big SELECT i, 'label ' || i FROM c"));
    const QString file = m_dir.filePath(QStringLiteral("big.csv"));
    bool closedByCancel = false;
    exportFromEditor(QStringLiteral("select * from big"), [&](Twnd_welk_Export &w) {
        w.eFile->setText(file);
        w.rbCSV->click();
        // A pivot needs different fields across and down. Field 0 is chosen for both, so the
        // export is refused with a message before the file is created.
        w.cbxCross->setChecked(true);
        w.cbHorz->setCurrentIndex(0);
        w.cbVert->setCurrentIndex(0); // the same field twice
        w.cbCross->setCurrentIndex(1);
        w.bNext->click();
        EXPECT_EQ(w.Progress->text(), QStringLiteral("Exported rows: 0"));
        // A fatal check inside the lambda leaves only the lambda; withWizard() then still closes
        // the wizard.
        ASSERT_EQ(m_messages.size(), 1);
        EXPECT_EQ(m_messages[0].kind, MessageKind::Error);
        EXPECT_EQ(m_messages[0].text,
                  QStringLiteral("Pivot table export conditions are not properly defined."));
        EXPECT_FALSE(QFile::exists(file));

        // Cancel while the rows are written: the export holds at its tenth row until Cancel
        // has come through the event loop, then stops there; the wizard closes, no file is
        // left.
        w.bBack->click();
        // Without the pivot the same settings are valid, and the rows are written one by one.
        w.cbxCross->setChecked(false);
        // The rows are written off the window thread: at its tenth row the export waits until
        // the window has pressed Cancel, so it cannot finish first.
        std::atomic<bool> atGate = false;
        std::atomic<bool> released = false;
        std::atomic<qint64> lastRow = 0;
        w.rowHook = [&](qint64 rows) {
            lastRow = rows;
            if (rows != 10)
                return;
            atGate = true;
            // If Cancel never comes, the export goes on after ten seconds and the checks fail,
            // instead of the test hanging.
            const QDeadlineTimer deadline(10000);
            while (!released && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        bool pressed = false;
        QTimer gate;
        QObject::connect(&gate, &QTimer::timeout, &w, [&] {
            // Acts once: not before the export has reached its tenth row, and not again after
            // Cancel was pressed.
            if (!atGate || released)
                return;
            // Noted before the click, to prove that Cancel met a running export and not a finished
            // one.
            pressed = w.exporting();
            w.bCancel->click();
            // Set after the click. The other way round, the export could write row 11 before
            // Cancel had taken effect.
            released = true;
        });
        gate.start(1);
        // Returns when the export has ended; the gate timer fires while this call turns the event
        // loop.
        w.bNext->click();
        gate.stop();
        EXPECT_TRUE(pressed);
        closedByCancel = !w.isVisible();
        // The hook saw no row after the tenth, so the export stopped there.
        EXPECT_EQ(lastRow, 10);
    });
    EXPECT_TRUE(closedByCancel);
    EXPECT_FALSE(QFile::exists(file));
    // The pattern also finds a partly written file whose name is big.csv with something added.
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("big*")}, QDir::Files | QDir::Hidden),
              QStringList());
    // Still just the pivot error from before: cancelling adds no message.
    EXPECT_EQ(m_messages.size(), 1);
}

// A quote inside an SQL name is doubled and the whole is put in quotes, so odd "name becomes "odd
// ""name" in the statement. The proposed file name keeps the plain form.
TEST_F(ExportWizardTest, TableEntryQuotesTheName)
{
    run(QStringLiteral("CREATE TABLE \"odd \"\"name\" (x integer)"));
    run(QStringLiteral("INSERT INTO \"odd \"\"name\" VALUES (7)"));
    const QString file = m_dir.filePath(QStringLiteral("odd.csv"));
    const bool shown = withWizard(
        [] { ShowTableExportWizard(nullptr, QString(), QStringLiteral("odd \"name")); },
        [&](Twnd_welk_Export &w) {
            EXPECT_EQ(w.eFile->text(), QStringLiteral("odd \"name"));
            EXPECT_EQ(w.SQLMemo->text(), QStringLiteral("select * from \"odd \"\"name\""));
            w.rbCSV->click();
            // Set after the type was chosen, so the path is used just as it stands here.
            w.eFile->setText(file);
            w.bNext->click();
            EXPECT_EQ(w.Progress->text(), QStringLiteral("Exported rows: 1"));
        });
    EXPECT_TRUE(shown);
    EXPECT_EQ(readFile(file), QByteArray("x\r\n7\r\n"));
}

// No preview runner is set here, so Qt's own preview dialog opens on top of the wizard.
TEST_F(ExportWizardTest, PrinterShowsThePrintPreview)
{
    bool previewShown = false;
    withWizard([this] { ShowTableExportWizard(m_main.get(), QString(), QStringLiteral("t")); },
               [&](Twnd_welk_Export &w) {
                   w.rbPrinter->click();
                   // The export turns the event loop before the preview opens: look until
                   // it is there rather than once.
                   QTimer poll;
                   poll.setInterval(10);
                   QObject::connect(&poll, &QTimer::timeout, &w, [&] {
                       auto *preview
                           = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
                       // Until the preview opens, the active modal window is the wizard and the
                       // cast gives null.
                       if (!preview)
                           return;
                       previewShown = true;
                       poll.stop();
                       // The click on Next below does not return while the preview is open.
                       preview->reject();
                   });
                   poll.start();
                   // Ends the search after ten seconds.
                   QTimer::singleShot(10000, &poll, &QTimer::stop);
                   w.bNext->click();
                   EXPECT_EQ(w.Progress->text(), QStringLiteral("Exported rows: 3"));
               });
    EXPECT_TRUE(previewShown);
}

// Export never changes the database: statements that would are refused before they run, and
// any other one is rolled back, inside the user's open transaction too.
TEST_F(ExportWizardTest, StatementsThatWouldChangeTheDatabaseAreRefusedOrRolledBack)
{
    // Reads through the same connection, so it also sees rows of a transaction that is still open.
    const auto count = [this] {
        Query query(&m_data->Database);
        query.setSql(QStringLiteral("select count(*) from t"));
        query.open();
        return query.value(0).toLongLong();
    };
    // The leading blank and the comment show that the first keyword is found behind them. "begin"
    // and "commit" change no rows but would disturb the user's transaction.
    for (const char *statement : {"delete from t where id=1",
                                  "drop table t",
                                  " update t set name = 'x'",
                                  "/* tidy */ insert into t (id) values (7)",
                                  "begin",
                                  "commit"}) {
        SCOPED_TRACE(statement);
        m_messages.clear();
        EXPECT_FALSE(exportFromEditor(QString::fromLatin1(statement), [](Twnd_welk_Export &) {}));
        ASSERT_EQ(m_messages.size(), 1);
        EXPECT_EQ(m_messages[0].kind, MessageKind::Error);
        EXPECT_TRUE(m_messages[0].text.startsWith(QLatin1String("The statement was not run")))
            << m_messages[0].text.toStdString();
        EXPECT_EQ(count(), 3);
    }
    // Runs, returns no rows, and is undone: on its own, and inside the user's transaction,
    // which stays open with its own change.
    for (const bool userTransaction : {false, true}) {
        // The second pass adds row 4 inside an open transaction, so 4 rows are expected there and
        // 3 in the first pass. One more in either case would mean that the row with id 9 had
        // stayed.
        SCOPED_TRACE(userTransaction ? "in a transaction" : "alone");
        if (userTransaction) {
            run(QStringLiteral("begin"));
            run(QStringLiteral("insert into t (id) values (4)"));
        }
        m_messages.clear();
        EXPECT_FALSE(exportFromEditor(QStringLiteral("replace into t (id) values (9)"),
                                      [](Twnd_welk_Export &) {}));
        ASSERT_EQ(m_messages.size(), 1);
        EXPECT_EQ(m_messages[0].text, QStringLiteral("Nothing to do"));
        // The export's own rollback must not end the user's transaction, nor may it leave one open
        // where there was none.
        EXPECT_EQ(m_data->Database.inTransaction(), userTransaction);
        EXPECT_EQ(count(), userTransaction ? 4 : 3);
    }
    // Ends the transaction begun in the second pass, which takes row 4 away again.
    m_data->Database.rollback();
    EXPECT_EQ(count(), 3);
}

// Typing over a selection and pressing Export exports the caret's line.
TEST_F(ExportWizardTest, TypingOverASelectionExportsTheTypedStatement)
{
    // exportFromEditor() is not used here, because it sets the text and the caret itself and the
    // typing would be lost.
    Twnd_welk_Query *editor = newEditor();
    editor->Editor->setText(QStringLiteral("select * from nowhere"));
    editor->Editor->setFocus();
    // The first key replaces the selected text. Were the old statement still exported, its missing
    // table would give an error message and no wizard.
    editor->Editor->selectAll();
    QTest::keyClicks(editor->Editor, QStringLiteral("select * from t"));
    QString shownStatement;
    EXPECT_TRUE(withWizard([editor] { editor->acExport->trigger(); },
                           [&](Twnd_welk_Export &w) { shownStatement = w.SQLMemo->text(); }));
    EXPECT_EQ(shownStatement, QStringLiteral("select * from t"));
    EXPECT_TRUE(m_messages.isEmpty());
}

// Escape closes the wizard from the statement box as from anywhere else.
TEST_F(ExportWizardTest, EscapeInTheStatementBoxClosesTheWizard)
{
    bool closed = false;
    EXPECT_TRUE(exportFromEditor(QStringLiteral("select * from t"), [&](Twnd_welk_Export &w) {
        w.SQLMemo->setFocus();
        QTest::keyClick(w.SQLMemo, Qt::Key_Escape);
        // Read here and not after the call, because withWizard() presses Cancel on a wizard that
        // is still open, and it would then look closed either way.
        closed = !w.isVisible();
    }));
    EXPECT_TRUE(closed);
}

// A table's rows propose the table's name, its dots kept, with the type's extension; a
// statement's name follows the extension rule.
TEST_F(ExportWizardTest, ATablesFileNameIsTheTablesName)
{
    run(QStringLiteral("CREATE TABLE \"dbo.Orders\" (x integer)"));
    run(QStringLiteral("INSERT INTO \"dbo.Orders\" VALUES (7)"));
    QStringList names;
    // Adds five names per wizard: the proposal, then one after each click. CSV comes twice to show
    // that the extension returns after the printer has dropped it.
    const auto collect = [&](Twnd_welk_Export &w) {
        names.append(w.eFile->text());
        for (QRadioButton *type : {w.rbCSV, w.rbXML, w.rbPrinter, w.rbCSV}) {
            type->click();
            names.append(w.eFile->text());
        }
    };
    EXPECT_TRUE(withWizard(
        [] {
            ShowTableExportWizard(nullptr, QStringLiteral("main"), QStringLiteral("dbo.Orders"));
        },
        collect));
    EXPECT_TRUE(withWizard(
        [] {
            // The last argument names the table, so the file name comes from it and not from the
            // longer title "main.dbo.Orders".
            ShowExportWizard(nullptr,
                             QStringLiteral("main.dbo.Orders"),
                             QStringLiteral("select * from \"dbo.Orders\""),
                             QStringLiteral("dbo.Orders"));
        },
        collect));
    EXPECT_TRUE(withWizard(
        [] {
            // With no table given, the part after the last dot counts as an extension:
            // "dbo.Orders" becomes "dbo.csv", and for the printer "dbo".
            ShowExportWizard(nullptr,
                             QStringLiteral("dbo.Orders"),
                             QStringLiteral("select * from \"dbo.Orders\""));
        },
        collect));
    const QStringList table = {QStringLiteral("dbo.Orders"),
                               QStringLiteral("dbo.Orders.csv"),
                               QStringLiteral("dbo.Orders.xml"),
                               QStringLiteral("dbo.Orders"),
                               QStringLiteral("dbo.Orders.csv")};
    // Names 0 to 4 come from the first wizard, 5 to 9 from the second and the rest from the third.
    EXPECT_EQ(names.mid(0, 5), table);
    EXPECT_EQ(names.mid(5, 5), table);
    EXPECT_EQ(names.mid(10),
              QStringList({QStringLiteral("dbo.Orders"),
                           QStringLiteral("dbo.csv"),
                           QStringLiteral("dbo.xml"),
                           QStringLiteral("dbo"),
                           QStringLiteral("dbo.csv")}));
}

// A statement that takes long shows a box whose Cancel stops it on the server, while the
// window thread goes on turning; no wizard and no message follow.
TEST_F(ExportWizardTest, CancelWhileTheStatementRunsStopsItOnTheServer)
{
    bool boxShown = false;
    // Runs beside the timer in withWizard(): this one looks for the progress box, that one for a
    // wizard that should not come.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QProgressDialog *>(widget);
            if (box && box->isVisible()) {
                boxShown = true;
                // Stopped before the click, so that the button is pressed once even if the click
                // turns the event loop.
                poll.stop();
                if (auto *button = box->findChild<QPushButton *>())
                    button->click();
                return;
            }
        }
    });
    poll.start();
    const bool shown = exportFromEditor(
        QStringLiteral("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c "
                       "WHERE i < 2000000000) SELECT count(*) FROM c"),
        [](Twnd_welk_Export &) {});
    poll.stop();
    EXPECT_TRUE(boxShown);
    EXPECT_FALSE(shown);
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.value(0).text.toStdString();
    // The transaction around the cancelled statement has to be closed as well.
    EXPECT_FALSE(m_data->Database.inTransaction());
}

// The printout keeps every line of a value and wraps long texts in their columns instead of
// cutting them; narrow columns stay narrow.
TEST_F(ExportWizardTest, PrintoutShowsWholeValues)
{
    PrintTable table;
    table.title = QStringLiteral("wide");
    table.headers = {QStringLiteral("id")};
    QStringList row = {QStringLiteral("1")};
    // Six long texts beside one narrow column are too wide for the page on single lines, so the
    // columns have to wrap.
    for (int c = 0; c < 6; ++c) {
        table.headers.append(QStringLiteral("text%1").arg(c));
        row.append(QStringLiteral("alpha%1 bravo charlie delta echo foxtrot golf hotel india "
                                  "juliet kilo lima")
                       .arg(c));
    }
    // Replaces the text of column text0, so the long text remains in five columns. That is why
    // "lima", its last word, is counted five times below.
    row[1] = QStringLiteral("upper line\nlower line");
    table.rows.push_back(row);
    const QString pdf = m_dir.filePath(QStringLiteral("wide.pdf"));
    {
        // The printer is gone at the end of this block, before another program reads the PDF.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        EXPECT_EQ(paintPrintTable(printer, table), 1);
    }
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    if (!pdftotext.waitForFinished(30000) || pdftotext.exitCode() != 0)
        GTEST_SKIP() << "pdftotext (poppler-utils) is needed to read the printout";
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    // Mostly single words, since wrapping may break a longer phrase across lines. "alpha5" and
    // "lima" are the first and last words of a text, so finding them shows that neither end was
    // cut.
    for (const char *word : {"upper line", "lower line", "alpha5", "lima", "juliet"})
        EXPECT_TRUE(text.contains(QLatin1String(word))) << word << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("..."))) << text.toStdString();
    EXPECT_EQ(text.count(QLatin1String("lima")), 5) << text.toStdString();
}

// The run that found the rows feeds the first export; a later export runs the statement
// anew. A sequence counts the runs: its steps are not rolled back.
class ExportWizardPostgres : public ::testing::TestWithParam<Backend>
{
};

TEST_P(ExportWizardPostgres, TheStatementRunsOnceForTheFirstExport)
{
    QTemporaryDir dir;
    Connection connection;
    OPEN_BACKEND(GetParam(), dir, connection);
    // Declared after the connection and so destroyed before it, while its DROP statement can still
    // be sent.
    ScratchObjects scratch(connection, GetParam(), "exw");
    const QString sequence = scratch.name("runs");
    scratch.create(QStringLiteral("CREATE SEQUENCE %1").arg(sequence),
                   QStringLiteral("DROP SEQUENCE %1").arg(sequence));
    // Built directly and never shown. prepare() is called by hand, and the buttons are clicked
    // without a modal loop.
    Twnd_welk_Export wizard(connection,
                            QStringLiteral("runs"),
                            QStringLiteral("select nextval('%1') as n").arg(sequence));
    // Runs the statement and so takes the sequence to 1. The first export has to use that row;
    // running the statement again would write 2.
    ASSERT_TRUE(wizard.prepare());
    const QString file = dir.filePath(QStringLiteral("runs.csv"));
    wizard.rbCSV->click();
    wizard.eFile->setText(file);
    QByteArray exported[2];
    for (QByteArray &bytes : exported) {
        wizard.bNext->click();
        EXPECT_EQ(wizard.Progress->text(), QStringLiteral("Exported rows: 1"));
        QFile in(file);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        bytes = in.readAll();
        // Back on the first page, Next starts another export into the same file. It takes the
        // sequence to 2, and the file then holds the new row alone.
        wizard.bBack->click();
    }
    EXPECT_EQ(exported[0], QByteArray("n\r\n1\r\n"));
    EXPECT_EQ(exported[1], QByteArray("n\r\n2\r\n"));
    EXPECT_FALSE(connection.inTransaction());
}

// Runs the test once for each of the two PostgreSQL back ends.
INSTANTIATE_TEST_SUITE_P(Providers,
                         ExportWizardPostgres,
                         testing::Values(Backend::Postgres, Backend::PgNative),
                         backendParamName);

} // namespace
