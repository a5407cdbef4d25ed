#include "exchange/ui/export_wizard.h"

#include "common/ui/busy_cursor.h"
#include "common/ui/error_guard.h"
#include "common/ui/message_boxes.h"
#include "common/ui/sql_lexer.h"
#include "common/ui/window_host.h"
#include "exchange/ui/grid_printout.h"
#include "session/connection.h"
#include "session/data_module.h"
#include "session/sql_dialect.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

namespace {

// A statement that takes longer than this to open shows a box whose Cancel stops it.
constexpr int OpeningBoxDelayMs = 400;

QWidget *pageHeader(const QString &title, const QString &subtitle)
{
    auto *header = new QWidget;
    auto *layout = new QVBoxLayout(header);
    auto *titleLabel = new QLabel(title);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    layout->addWidget(titleLabel);
    layout->addWidget(new QLabel(subtitle));
    return header;
}

} // namespace

Twnd_welk_Export::Twnd_welk_Export(Connection &connection,
                                   const QString &name,
                                   const QString &statement,
                                   QWidget *parent,
                                   const QString &tableName)
    : QDialog(parent)
    , m_connection(connection)
    , m_name(name)
    , m_statement(statement)
    , m_fileBase(tableName.isEmpty() ? QString()
                                     : tableExportFileName(tableName, ExportKind::Printer))
    , ExportQuery(&connection)
    , m_run(connection)
{
    setObjectName(QStringLiteral("wnd_welk_Export"));
    setWindowTitle(QStringLiteral("Export Wizard"));
    setModal(true);

    // First page: "What do you want to do?"
    auto *first = new QWidget;
    auto *firstLayout = new QVBoxLayout(first);
    firstLayout->addWidget(pageHeader(QStringLiteral("What do you want to do?"),
                                      QStringLiteral("Choose export options and file for "
                                                     "export, then press [Next]")));
    firstLayout->addWidget(new QLabel(QStringLiteral("Exported statement:")));
    SQLMemo = new QsciScintilla;
    SQLMemo->setObjectName(QStringLiteral("SQLMemo"));
    SQLMemo->setLexer(new SqlLexer(QFontDatabase::systemFont(QFontDatabase::FixedFont), SQLMemo));
    SQLMemo->setText(statement);
    SQLMemo->setReadOnly(true);
    SQLMemo->setMinimumHeight(80);
    // The editor takes Escape for itself; here it closes the wizard as anywhere else.
    SQLMemo->installEventFilter(this);
    firstLayout->addWidget(SQLMemo, 1);

    rg = new QGroupBox(QStringLiteral(" Export type "));
    rg->setObjectName(QStringLiteral("rg"));
    auto *rgLayout = new QGridLayout(rg);
    auto *types = new QButtonGroup(this);
    rbCSV = new QRadioButton(QStringLiteral("CSV"));
    rbXML = new QRadioButton(QStringLiteral("XML"));
    rbPrinter = new QRadioButton(QStringLiteral("Printer"));
    int column = 0;
    for (QRadioButton *button : {rbCSV, rbXML, rbPrinter}) {
        types->addButton(button, column);
        rgLayout->addWidget(button, 0, column++);
    }
    rgLayout->setColumnStretch(3, 1); // four columns, the last empty
    firstLayout->addWidget(rg);

    gbCSV = new QGroupBox(QStringLiteral(" CSV settings "));
    gbCSV->setObjectName(QStringLiteral("gbCSV"));
    auto *csvLayout = new QGridLayout(gbCSV);
    cbSep = new QComboBox;
    cbSep->addItems({QStringLiteral(","), QStringLiteral(";"), QStringLiteral("<TAB>")});
    cbSep->setCurrentIndex(0);
    csvLayout->addWidget(new QLabel(QStringLiteral("Separator:")), 0, 0);
    csvLayout->addWidget(cbSep, 0, 1);
    cbxQuote = new QCheckBox(QStringLiteral("Quote strings"));
    cbxRfc4180 = new QCheckBox(QStringLiteral("Double inner quotes (RFC 4180)"));
    cbxBom = new QCheckBox(QStringLiteral("Byte order mark (UTF-8)"));
    cbxCross = new QCheckBox(QStringLiteral("2D Pivot table "));
    csvLayout->addWidget(cbxQuote, 0, 2);
    csvLayout->addWidget(cbxRfc4180, 1, 2);
    csvLayout->addWidget(cbxBom, 2, 2);
    csvLayout->addWidget(cbxCross, 1, 0, 1, 2);
    cbHorz = new QComboBox;
    cbVert = new QComboBox;
    cbCross = new QComboBox;
    const QString captions[] = {QStringLiteral("Horizontal cell field"),
                                QStringLiteral("Vertical cell field"),
                                QStringLiteral("Value cell field")};
    int at = 0;
    for (QComboBox *list : {cbHorz, cbVert, cbCross}) {
        csvLayout->addWidget(new QLabel(captions[at]), 3, at);
        csvLayout->addWidget(list, 4, at);
        ++at;
    }
    gbCSV->setVisible(false);
    firstLayout->addWidget(gbCSV);

    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(QStringLiteral("Filename:")));
    eFile = new QLineEdit(m_fileBase.isEmpty() ? name : m_fileBase);
    eFile->setObjectName(QStringLiteral("eFile"));
    fileRow->addWidget(eFile, 1);
    sbBrowse = new QToolButton;
    sbBrowse->setText(QStringLiteral("..."));
    sbBrowse->setToolTip(QStringLiteral("Browse"));
    fileRow->addWidget(sbBrowse);
    firstLayout->addLayout(fileRow);

    // Second page: "Action Results"
    auto *second = new QWidget;
    auto *secondLayout = new QVBoxLayout(second);
    secondLayout->addWidget(pageHeader(QStringLiteral("Action Results"),
                                       QStringLiteral("Here you can review action results.")));
    Progress = new QLabel(QStringLiteral("Processing...please wait"));
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Progress->setAlignment(Qt::AlignCenter);
    Progress->setMinimumHeight(60);
    Progress->setWordWrap(true);
    secondLayout->addWidget(Progress);
    secondLayout->addStretch(1);

    pages = new QStackedWidget;
    pages->addWidget(first);
    pages->addWidget(second);

    bBack = new QPushButton(QStringLiteral("< &Back"));
    bNext = new QPushButton(QStringLiteral("&Next >"));
    bCancel = new QPushButton(QStringLiteral("Cancel"));
    bNext->setDefault(true);
    bBack->setVisible(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bBack);
    buttons->addWidget(bNext);
    buttons->addWidget(bCancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pages, 1);
    layout->addLayout(buttons);
    resize(560, 520);

    connect(types, &QButtonGroup::idClicked, this, [this] { cmTypeChanged(); });
    connect(sbBrowse, &QToolButton::clicked, this, guarded(this, [this] { cmBrowse(); }));
    connect(bNext, &QPushButton::clicked, this, guarded(this, [this] { cmNext(); }));
    connect(bBack, &QPushButton::clicked, this, guarded(this, [this] { cmBack(); }));
    connect(bCancel, &QPushButton::clicked, this, [this] { reject(); });
}

Twnd_welk_Export::~Twnd_welk_Export()
{
    // Rows still waiting for an export: ended where the connection may be used.
    if (ExportQuery.active()) {
        try {
            offThread([this] { m_run.finish(); });
        } catch (...) {
            // Nowhere to report it; the next statement on the connection shows the state.
        }
    }
}

bool Twnd_welk_Export::prepare()
{
    const QString refusal = exportRefusal(m_statement);
    if (!refusal.isEmpty()) {
        errorBox(this, refusal);
        return false;
    }
    bool rows = false;
    try {
        BusyCursor busy;
        QProgressDialog opening(QStringLiteral("Running the statement..."),
                                QStringLiteral("Cancel"),
                                0,
                                0,
                                parentWidget());
        opening.setWindowTitle(windowTitle());
        opening.setMinimumDuration(OpeningBoxDelayMs);
        opening.setAutoReset(false);
        opening.setValue(0); // starts the delay
        connect(&opening, &QProgressDialog::canceled, this, [this] { m_run.cancel(); });
        offThread([this, &rows] { rows = m_run.open(ExportQuery, m_statement); });
    } catch (const DbError &error) {
        if (m_run.cancelled())
            return false;
        errorBox(this, error.message());
        return false;
    }
    if (!rows) {
        if (!m_run.cancelled())
            warningBox(this, QStringLiteral("Nothing to do"));
        return false;
    }
    const QStringList names = pivotFieldNames(ExportQuery);
    for (QComboBox *list : {cbHorz, cbVert, cbCross}) {
        list->addItems(names);
        list->setCurrentIndex(-1);
    }
    return true;
}

void Twnd_welk_Export::offThread(const std::function<void()> &work)
{
    m_run.resetCancel();
    runOffThread(m_connection, work);
}

bool Twnd_welk_Export::reopen()
{
    // Runs on the export's thread.
    return ExportQuery.active() || m_run.open(ExportQuery, m_statement, true);
}

bool Twnd_welk_Export::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == SQLMemo && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

ExportKind Twnd_welk_Export::chosenKind() const
{
    if (rbCSV->isChecked())
        return ExportKind::Csv;
    if (rbXML->isChecked())
        return ExportKind::Xml;
    if (rbPrinter->isChecked())
        return ExportKind::Printer;
    return ExportKind::None;
}

ExportSettings Twnd_welk_Export::settings() const
{
    ExportSettings settings;
    settings.kind = chosenKind();
    settings.fileName = eFile->text();
    const QChar separators[] = {QLatin1Char(','), QLatin1Char(';'), QLatin1Char('\t')};
    // qBound keeps the index inside the array: -1, which means no selection, becomes 0 and so a
    // comma; 2 gives the tab.
    settings.csv.separator = separators[qBound(0, cbSep->currentIndex(), 2)];
    settings.csv.quoteStrings = cbxQuote->isChecked();
    settings.csv.doubleQuotes = cbxRfc4180->isChecked();
    settings.csv.byteOrderMark = cbxBom->isChecked();
    settings.pivot = cbxCross->isChecked();
    settings.horizontalField = cbHorz->currentText();
    settings.verticalField = cbVert->currentText();
    settings.valueField = cbCross->currentText();
    return settings;
}

void Twnd_welk_Export::cmTypeChanged()
{
    const ExportKind kind = chosenKind();
    // A table's proposed name keeps its dots (dbo.Orders is not dbo.csv) until the user
    // types another.
    const QString text = eFile->text();
    bool proposed = false;
    for (const ExportKind any : {ExportKind::Csv, ExportKind::Xml, ExportKind::Printer})
        proposed
            = proposed || (!m_fileBase.isEmpty() && text == tableExportFileName(m_fileBase, any));
    eFile->setText(proposed ? tableExportFileName(m_fileBase, kind)
                            : withExportExtension(text, kind));
    gbCSV->setVisible(kind == ExportKind::Csv);
}

void Twnd_welk_Export::cmBrowse()
{
    const QStringList filters = {QStringLiteral("CSV files (*.csv)"),
                                 QStringLiteral("XML files (*.xml)"),
                                 QStringLiteral("Raw data files (*.raw)"),
                                 QStringLiteral("All files (*)")};
    const int chosen = int(chosenKind());
    QFileDialog dialog(this, QString(), eFile->text());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    // The number of the kind is used as an index into filters, so their order depends on the
    // values of ExportKind. A negative number selects no filter.
    if (chosen >= 0)
        dialog.selectNameFilter(filters.at(chosen));
    dialog.selectFile(eFile->text());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        eFile->setText(dialog.selectedFiles().first());
}

void Twnd_welk_Export::cmNext()
{
    if (!exportMayStart(m_statement, chosenKind(), eFile->text()))
        return;
    pages->setCurrentIndex(1);
    bNext->setVisible(false);
    bBack->setVisible(true);
    runExport();
}

void Twnd_welk_Export::cmBack()
{
    if (m_exporting)
        return;
    pages->setCurrentIndex(0);
    bBack->setVisible(false);
    bNext->setVisible(true);
}

void Twnd_welk_Export::setProgress(const QString &text)
{
    Progress->setText(text);
    // setText() only schedules a paint, and the event loop gets little time during an export, so
    // the label is painted here directly.
    Progress->repaint();
}

void Twnd_welk_Export::runExport()
{
    const ExportSettings chosen = settings();
    setProgress(QStringLiteral("Exporting data to %1...").arg(exportKindCaption(chosen.kind)));
    qint64 rows = 0;
    bool cancelled = false;
    std::exception_ptr error;
    m_exporting = true;
    bBack->setEnabled(false);
    try {
        if (chosen.kind == ExportKind::Printer) {
            rows = printRows();
        } else if (chosen.kind == ExportKind::Csv && chosen.pivot && !pivotFieldsValid(chosen)) {
            errorBox(this, QLatin1String(PivotConditionsMessage));
        } else {
            BusyCursor busy;
            QPointer<QLabel> progress = Progress;
            offThread([&] {
                if (!reopen())
                    return;
                rows = runFileExport(
                    ExportQuery,
                    chosen,
                    m_connection.databaseFiles(),
                    [this](qint64 rows) {
                        if (rowHook)
                            rowHook(rows);
                        return !m_run.cancelled();
                    },
                    [progress](const QString &text) {
                        QMetaObject::invokeMethod(
                            progress,
                            [progress, text] {
                                if (progress)
                                    progress->setText(text);
                            },
                            Qt::QueuedConnection);
                    });
                m_run.finish();
            });
        }
    } catch (...) {
        if (m_run.cancelled())
            cancelled = true;
        else
            error = std::current_exception();
    }
    m_exporting = false;
    if (error || cancelled) {
        try {
            offThread([this] { m_run.finish(); });
        } catch (...) {
            // The export's own error is the one to show.
        }
    }
    bBack->setEnabled(true);
    setProgress(QStringLiteral("Exported rows: %1").arg(error || cancelled ? 0 : rows));
    if (cancelled) {
        QDialog::reject();
        return;
    }
    if (error)
        guardedCall(this, [&] { std::rethrow_exception(error); });
}

qint64 Twnd_welk_Export::printRows()
{
    PrintTable table;
    table.title = m_name;
    {
        BusyCursor busy;
        offThread([&] {
            if (!reopen())
                return;
            std::vector<int> columns;
            const FieldDefs &fields = ExportQuery.fields();
            for (int i = 0; i < fields.size(); ++i) {
                if (isCsvField(fields[i])) {
                    columns.push_back(i);
                    table.headers.append(fields[i].name);
                }
            }
            for (; !ExportQuery.eof(); ExportQuery.next()) {
                QStringList row;
                row.reserve(qsizetype(columns.size()));
                for (int column : columns) {
                    QString text;
                    try {
                        text = ExportQuery.text(column);
                    } catch (const ValueError &) {
                    }
                    row.append(text);
                }
                table.rows.push_back(std::move(row));
                if (m_run.cancelled())
                    throw ExportCancelled();
            }
            m_run.finish();
        });
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(m_name);
    printer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
    runPrintPreview(this, printer, [&table](QPrinter *target) { paintPrintTable(*target, table); });
    return qint64(table.rows.size());
}

void Twnd_welk_Export::reject()
{
    if (m_exporting) {
        m_run.cancel(); // the export ends on the server and closes the wizard
        return;
    }
    QDialog::reject();
}

void ShowExportWizard(QWidget *owner,
                      const QString &name,
                      const QString &statement,
                      const QString &tableName)
{
    if (!dm_welk_Main)
        return;
    WindowHost *host = WindowHost::current();
    QWidget *parent = host ? host->hostWidget() : owner;
    Twnd_welk_Export wizard(dm_welk_Main->Database, name, statement, parent, tableName);
    if (!wizard.prepare())
        return;
    if (QScreen *screen = parent ? parent->screen() : nullptr)
        wizard.move(screen->availableGeometry().center() - wizard.rect().center());
    wizard.exec();
}

void ShowTableExportWizard(QWidget *owner, const QString &schema, const QString &table)
{
    if (!dm_welk_Main)
        return;
    const QString quoted = SqlDialect(dm_welk_Main->Database.driver()).qualifiedName(schema, table);
    ShowExportWizard(owner, table, QStringLiteral("select * from %1").arg(quoted), table);
}

QString tableExportFileName(const QString &table, ExportKind kind)
{
    QString name = table;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return withExportExtension(name + QLatin1Char('.'), kind);
}

void registerExportWizard()
{
    WindowHost::setExportHandler([](QWidget *owner, const QString &name, const QString &statement) {
        ShowExportWizard(owner, name, statement);
    });
}
