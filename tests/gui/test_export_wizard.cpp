#include "script_window_fixture.h"

#include "exchange/ui/export_wizard.h"
#include "exchange/ui/grid_printout.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTimer>

#include <functional>

namespace {

class ExportWizardTest : public ScriptWindowFixture
{
protected:
    void SetUp() override
    {
        ScriptWindowFixture::SetUp();
        registerExportWizard();
        run(QStringLiteral("CREATE TABLE t (id integer, name varchar(20), note text, pic blob)"));
        run(QStringLiteral("INSERT INTO t VALUES (1, 'Smith; \"Sons\"', 'first', x'00'), "
                           "(2, 'Zoë', NULL, NULL), (3, NULL, 'a;b', NULL)"));
    }
    void TearDown() override
    {
        Twnd_welk_Query::setExportHandler({});
        setPrintPreviewRunner({});
        ScriptWindowFixture::TearDown();
    }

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
        QTimer timer; // stopped when no wizard came, so it cannot fire later
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto *wizard = qobject_cast<Twnd_welk_Export *>(QApplication::activeModalWidget());
            if (!wizard)
                return;
            shown = true;
            drive(*wizard);
            if (wizard->isVisible())
                wizard->bCancel->click();
        });
        timer.start(0);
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
        editor->Editor->setCursorPosition(0, 0);
        return withWizard([editor] { editor->acExport->trigger(); }, drive);
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
};

TEST_F(ExportWizardTest, CsvThenXmlThenPrinterFromAnSqlEditor)
{
    const QString pdf = m_dir.filePath(QStringLiteral("printout.pdf"));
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
              EXPECT_EQ(w.cbHorz->currentIndex(), -1);
              EXPECT_FALSE(w.gbCSV->isVisibleTo(&w));
              // No type chosen yet: Next does nothing.
              w.bNext->click();
              EXPECT_EQ(w.pages->currentIndex(), 0);

              w.eFile->setText(base);
              w.rbPrinter->click();
              EXPECT_EQ(w.eFile->text(), base);
              w.rbCSV->click();
              EXPECT_EQ(w.eFile->text(), base + QStringLiteral(".csv"));
              EXPECT_TRUE(w.gbCSV->isVisibleTo(&w));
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

    EXPECT_EQ(readFile(base + QStringLiteral(".csv")).toStdString(),
              "id;name;note\r\n"
              "1;\"Smith; \"Sons\"\";\"first\"\r\n"
              "2;\"Zoë\";\"\"\r\n"
              "3;\"\";\"a;b\"\r\n");
    const QByteArray xml = readFile(base + QStringLiteral(".xml"));
    EXPECT_TRUE(
        xml.contains("<FIELD attrname=\"pic\" fieldtype=\"bin.hex\" subtype=\"Binary\"/>\r\n"));
    EXPECT_TRUE(xml.contains("<ROW id=\"1\" name=\"Smith; &quot;Sons&quot;\" note=\"first\"/>\r\n"
                             "<ROW id=\"2\" name=\"Zo&#235;\"/>\r\n"
                             "<ROW id=\"3\" note=\"a;b\"/>\r\n</ROWDATA>"))
        << xml.toStdString();

    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!pdftotext.waitForFinished(30000) || pdftotext.exitCode() != 0)
        GTEST_SKIP() << "pdftotext (poppler-utils) is needed to read the printout";
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    for (const char *expected :
         {"SQLEditor #1", "Page 1 of 1", "Smith; \"Sons\"", "Zoë", "a;b", "note"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                                << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("pic")));
}

TEST_F(ExportWizardTest, NothingToDoPivotConditionsAndCancel)
{
    // No rows, and a statement that fails: a warning, no wizard.
    for (const char *statement : {"select * from t where id > 99", "select * from nowhere"}) {
        m_messages.clear();
        EXPECT_FALSE(exportFromEditor(QString::fromLatin1(statement), [](Twnd_welk_Export &) {}));
        ASSERT_EQ(m_messages.size(), 1);
        EXPECT_EQ(m_messages[0].kind, MessageKind::Warning);
        EXPECT_EQ(m_messages[0].text, QStringLiteral("Nothing to do"));
    }

    m_messages.clear();
    run(QStringLiteral("CREATE TABLE big (n integer, label text)"));
    run(QStringLiteral("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < "
                       "1000) INSERT INTO big SELECT i, 'label ' || i FROM c"));
    const QString file = m_dir.filePath(QStringLiteral("big.csv"));
    bool closedByCancel = false;
    exportFromEditor(QStringLiteral("select * from big"), [&](Twnd_welk_Export &w) {
        w.eFile->setText(file);
        w.rbCSV->click();
        w.cbxCross->setChecked(true);
        w.cbHorz->setCurrentIndex(0);
        w.cbVert->setCurrentIndex(0); // the same field twice
        w.cbCross->setCurrentIndex(1);
        w.bNext->click();
        EXPECT_EQ(w.Progress->text(), QStringLiteral("Exported rows: 0"));
        ASSERT_EQ(m_messages.size(), 1);
        EXPECT_EQ(m_messages[0].kind, MessageKind::Error);
        EXPECT_EQ(m_messages[0].text,
                  QStringLiteral("Pivot table export conditions are not properly defined."));
        EXPECT_FALSE(QFile::exists(file));

        // Cancel while the rows are written: the export holds at its tenth row until Cancel
        // has come through the event loop, then stops there; the wizard closes, no file is
        // left.
        w.bBack->click();
        w.cbxCross->setChecked(false);
        bool cancelPressed = false;
        qint64 lastRow = 0;
        QObject::connect(w.bCancel, &QPushButton::clicked, &w, [&] { cancelPressed = true; });
        w.rowHook = [&](qint64 rows) {
            lastRow = rows;
            if (rows != 10)
                return;
            EXPECT_TRUE(w.exporting());
            QTimer::singleShot(0, w.bCancel, &QPushButton::click);
            EXPECT_TRUE(QTest::qWaitFor([&] { return cancelPressed; }, 10000));
        };
        w.bNext->click();
        closedByCancel = !w.isVisible();
        EXPECT_EQ(lastRow, 10);
    });
    EXPECT_TRUE(closedByCancel);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("big*")}, QDir::Files | QDir::Hidden),
              QStringList());
    EXPECT_EQ(m_messages.size(), 1);
}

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
            w.eFile->setText(file);
            w.bNext->click();
            EXPECT_EQ(w.Progress->text(), QStringLiteral("Exported rows: 1"));
        });
    EXPECT_TRUE(shown);
    EXPECT_EQ(readFile(file), QByteArray("x\r\n7\r\n"));
}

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
                       if (!preview)
                           return;
                       previewShown = true;
                       poll.stop();
                       preview->reject();
                   });
                   poll.start();
                   QTimer::singleShot(10000, &poll, &QTimer::stop);
                   w.bNext->click();
                   EXPECT_EQ(w.Progress->text(), QStringLiteral("Exported rows: 3"));
               });
    EXPECT_TRUE(previewShown);
}

} // namespace
