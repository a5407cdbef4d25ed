#include "exchange/ui/export_wizard.h"

#include "common/ui/busy_cursor.h"
#include "common/ui/error_guard.h"
#include "common/ui/message_boxes.h"
#include "exchange/ui/grid_printout.h"
#include "scripts/ui/sql_editor_window.h"
#include "scripts/ui/sql_lexer.h"
#include "session/connection.h"
#include "session/data_module.h"
#include "shell/ui/main_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

namespace {

// How often a long export lets the window handle its events (Cancel, repaints).
constexpr qint64 EventIntervalMs = 100;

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

QElapsedTimer &eventClock()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer;
}

} // namespace

Twnd_welk_Export::Twnd_welk_Export(Connection &connection,
                                   const QString &name,
                                   const QString &statement,
                                   QWidget *parent)
    : QDialog(parent)
    , m_connection(connection)
    , m_name(name)
    , m_statement(statement)
    , ExportQuery(&connection)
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
    eFile = new QLineEdit(name);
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

Twnd_welk_Export::~Twnd_welk_Export() = default;

bool Twnd_welk_Export::prepare()
{
    bool rows = false;
    try {
        ExportQuery.close();
        ExportQuery.setSql(m_statement);
        BusyCursor busy;
        ExportQuery.open();
        rows = !ExportQuery.eof();
    } catch (...) {
        rows = false;
    }
    if (!rows) {
        ExportQuery.close();
        warningBox(this, QStringLiteral("Nothing to do"));
        return false;
    }
    const QStringList names = pivotFieldNames(ExportQuery);
    ExportQuery.close();
    for (QComboBox *list : {cbHorz, cbVert, cbCross}) {
        list->addItems(names);
        list->setCurrentIndex(-1);
    }
    return true;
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
    eFile->setText(withExportExtension(eFile->text(), kind));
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
    Progress->repaint();
}

bool Twnd_welk_Export::keepGoing(qint64 rows)
{
    if (rowHook)
        rowHook(rows);
    const qint64 now = eventClock().elapsed();
    if (now - m_lastEvents >= EventIntervalMs) {
        m_lastEvents = now;
        QCoreApplication::processEvents();
    }
    return !m_cancelRequested;
}

void Twnd_welk_Export::runExport()
{
    const ExportSettings chosen = settings();
    setProgress(QStringLiteral("Exporting data to %1...").arg(exportKindCaption(chosen.kind)));
    qint64 rows = 0;
    bool cancelled = false;
    std::exception_ptr error;
    m_exporting = true;
    m_cancelRequested = false;
    bBack->setEnabled(false);
    try {
        if (chosen.kind == ExportKind::Printer) {
            rows = printRows();
        } else if (chosen.kind == ExportKind::Csv && chosen.pivot && !pivotFieldsValid(chosen)) {
            errorBox(this, QLatin1String(PivotConditionsMessage));
        } else {
            BusyCursor busy;
            rows = runFileExport(
                m_connection,
                m_statement,
                chosen,
                [this](qint64 written) { return keepGoing(written); },
                [this](const QString &text) { setProgress(text); });
        }
    } catch (const ExportCancelled &) {
        cancelled = true;
    } catch (...) {
        error = std::current_exception();
    }
    m_exporting = false;
    ExportQuery.close();
    bBack->setEnabled(true);
    setProgress(QStringLiteral("Exported rows: %1").arg(error ? 0 : rows));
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
        ExportQuery.close();
        ExportQuery.setSql(m_statement);
        ExportQuery.open();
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
            if (!keepGoing(qint64(table.rows.size())))
                throw ExportCancelled();
        }
        ExportQuery.close();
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
        m_cancelRequested = true; // the export ends at its next row and closes the wizard
        return;
    }
    QDialog::reject();
}

void ShowExportWizard(QWidget *owner, const QString &name, const QString &statement)
{
    if (!dm_welk_Main)
        return;
    QWidget *parent = wnd_welk_Main ? static_cast<QWidget *>(wnd_welk_Main) : owner;
    Twnd_welk_Export wizard(dm_welk_Main->Database, name, statement, parent);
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
    DriverConnection &driver = dm_welk_Main->Database.driver();
    QString quoted = driver.quoteIdentifier(table);
    if (!schema.isEmpty())
        quoted = driver.quoteIdentifier(schema) + QLatin1Char('.') + quoted;
    ShowExportWizard(owner, table, QStringLiteral("select * from %1").arg(quoted));
}

void registerExportWizard()
{
    Twnd_welk_Query::setExportHandler(&ShowExportWizard);
}
