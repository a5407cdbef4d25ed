/*
 * Leads the user through an import in four pages: file and CSV options, field assignment, mode,
 * then progress and log. A sample of a CSV file is sniffed when its name or an option changes, and
 * m_sniff feeds both the typed preview and the import. next() loads the target fields, then the
 * source columns, which open the file for a single pass; RunImport pairs the rows of bg1 and bg2
 * by position and uses up that source. A file of another type goes from the first page straight to
 * the run. Log entries reach the list through m_log.onAdded.
 */
#include "exchange/ui/import_wizard.h"

#include "common/ui/busy_cursor.h"
#include "common/ui/error_guard.h"
#include "common/ui/message_boxes.h"
#include "exchange/csv_import_splitter.h"
#include "exchange/csv_preview.h"
#include "exchange/import_engine.h"
#include "session/connection.h"
#include "session/data_module.h"
#include "session/db_error.h"
#include "session/event_log.h"
#include "session/field_type_names.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTextStream>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int ColumnRole = Qt::UserRole + 1; // true on source buttons that name a column
// Display text only. Whether a button stands for a column is told by ColumnRole, so a source
// column that is itself named "<empty>" is still imported.
const QString EmptyCaption = QStringLiteral("<empty>");

QIcon eventImage(int kind)
{
    QStyle *style = QApplication::style();
    switch (kind) {
    case 2:
        return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case 3:
        return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case 5:
        return style->standardIcon(QStyle::SP_FileDialogDetailedView);
    default:
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    }
}

// Draws a log entry: time, a dividing line at 110, the kind's image and the text, both
// indented by the level.
class LogItemDelegate : public QStyledItemDelegate
{
public:
    LogItemDelegate(TEventLog &log, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_log(log)
    {}
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // The fixed height of 18 holds the 16-pixel image with a pixel above and below, and is
        // also the step of one indent level in logItemGeometry. The width of 1000 lets long texts
        // be reached by scrolling sideways.
        return QSize(1000, 18);
    }
    void paint(QPainter *painter,
               const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The row number serves as the index into the log, so ELBox has to hold one item per log
        // entry in the same order. The entry is fetched on each paint; the item's own text is not
        // drawn.
        const TEventLogRecord e = m_log.Get(index.row());
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        const Twnd_welk_Import::LogItemGeometry g
            = Twnd_welk_Import::logItemGeometry(option.fontMetrics, r, e.Level);
        painter->save();
        painter->fillRect(r, selected ? option.palette.highlight() : option.palette.base());
        painter->setPen(selected ? option.palette.highlightedText().color()
                                 : QColor(0x80, 0x80, 0x80));
        painter->drawText(g.time, Qt::AlignVCenter | Qt::AlignLeft, TEventLog::timeText(e.Time));
        painter->setPen(selected ? QColor(Qt::white) : QColor(0x80, 0x80, 0x80));
        painter->drawLine(g.divider, r.top(), g.divider, r.bottom());
        eventImage(e.Kind).paint(painter, g.image);
        painter->setPen(selected ? option.palette.highlightedText().color()
                                 : option.palette.text().color());
        painter->drawText(g.text, Qt::AlignVCenter | Qt::AlignLeft, e.Text);
        painter->restore();
    }

private:
    TEventLog &m_log;
};

// Both lists' buttons are one height, with or without an image: position j of the one faces
// position j of the other.
QSize buttonSize(const QWidget *list)
{
    // The 16 is the icon size set in makeButtonList: a font 14 pixels high gives 24, one 19 pixels
    // high gives 27.
    return QSize(0, std::max(list->fontMetrics().height(), 16) + 8);
}

QListWidget *makeButtonList(QWidget *parent)
{
    auto *list = new QListWidget(parent);
    list->setIconSize(QSize(16, 16));
    list->setUniformItemSizes(true);
    // A drag moves a row within its own list and neither adds nor drops one. Since RunImport pairs
    // the two lists by row number, moving a source button is how the user assigns it to another
    // field.
    list->setDragDropMode(QAbstractItemView::InternalMove);
    list->setDefaultDropAction(Qt::MoveAction);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSpacing(1);
    list->setStyleSheet(
        QStringLiteral("QListWidget::item { background: #E2E1DB; }"
                       "QListWidget::item:selected { background: #CAC7BE; color: black; }"));
    return list;
}

} // namespace

// Computes the places of an entry's parts from the row rectangle and the level, without painting.
// For a row at x 0 that is 18 high, with level 2 and the divider at 110, the indent is 36, the
// image starts at 110 + 5 + 36 = 151 and the text at 110 + 10 + 16 + 36 = 172.
Twnd_welk_Import::LogItemGeometry
Twnd_welk_Import::logItemGeometry(const QFontMetrics &metrics, const QRect &r, int level)
{
    // The time column is as wide as the longest time text needs, at least 110 pixels as
    // designed, so that an image never covers the time.
    static const QDateTime widest(QDate(2000, 12, 28), QTime(23, 58, 58));
    const int timeWidth
        = std::max(metrics.horizontalAdvance(TEventLog::timeText(widest)),
                   metrics.horizontalAdvance(TEventLog::timeText(widest.addMonths(-2))));
    // 3 is the left margin of the time and 4 the gap after it. Time texts up to 103 pixels wide
    // keep the divider at 110; one of 120 moves it to 127.
    const int divider = std::max(110, 3 + timeWidth + 4);
    const int indent = level * r.height();
    const int imageSize = 16;
    LogItemGeometry g;
    g.time = QRect(r.left() + 3, r.top(), divider - 3 - 2, r.height());
    g.divider = r.left() + divider;
    g.image = QRect(r.left() + divider + 5 + indent, r.top() + 1, imageSize, imageSize);
    g.text = r.adjusted(divider + 10 + imageSize + indent, 0, 0, 0);
    return g;
}

// Splits a key list at commas and spaces outside double quotes and drops the quotes. The text
// "order no", id with the first name quoted gives two names, order no and id. Empty parts are
// skipped, so a comma followed by a space makes no empty name; after a quote that is never closed,
// the rest of the text is one name.
QStringList Twnd_welk_Import::splitKeyText(const QString &keyText)
{
    QStringList names;
    QString current;
    bool quoted = false;
    const auto flush = [&] {
        if (!current.isEmpty())
            names.append(current);
        current.clear();
    };
    for (const QChar c : keyText) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (!quoted && (c == QLatin1Char(',') || c == QLatin1Char(' '))) {
            flush();
        } else {
            current.append(c);
        }
    }
    flush();
    return names;
}

Twnd_welk_Import::Twnd_welk_Import(Connection &connection,
                                   TEventLog &log,
                                   const QString &schema,
                                   const QString &table,
                                   const QString &keyText,
                                   QWidget *parent)
    : QDialog(parent)
    , m_connection(connection)
    , m_log(log)
    , m_schema(schema)
    , m_table(table)
{
    // The table and the key fields are checked before any widget is built. Both failures throw out
    // of the constructor, so no wizard comes to exist for a table that cannot be imported into;
    // ShowImportWizard turns the exception into a warning.
    const FieldDefs columns = m_connection.driver().columns(schema, table);
    if (columns.isEmpty())
        throw LayerError(QStringLiteral("Table %1 not found or has no fields").arg(table));
    m_fields = columns;
    for (const QString &key : splitKeyText(keyText)) {
        const int field = findField(columns, key);
        if (field < 0)
            throw LayerError(QStringLiteral("Field '%1' not found").arg(key));
        // Keeps the name as the table spells it, not as the key text did, so that it matches the
        // names in the target list.
        m_keyFields.append(columns[field].name);
    }

    setWindowTitle(QStringLiteral("Import Wizard"));
    setMinimumHeight(370);
    buildPages();
    cbTable->addItem(table);
    cbTable->setCurrentIndex(0);

    // The log is emptied while ELBox is still empty, and the callback is set afterwards. From then
    // on each added entry gets its item, which keeps list rows and log indexes equal for
    // LogItemDelegate.
    m_log.Clear();
    m_log.AutoSelect = true;
    m_log.onAdded = [this](int index) {
        logAdded(index);
    };
    showPage(WizPage1);
}

Twnd_welk_Import::~Twnd_welk_Import()
{
    // The log is only referenced and lives on after the wizard. The callback holds this, so an
    // entry added later would otherwise call into a destroyed dialog.
    m_log.onAdded = nullptr;
    closeSource();
}

// Creates all widgets and connects them last, so that the initial ticks and selections set on the
// way do not start a sniff or a preview. The order in which the pages are added to m_pages gives
// the indexes that showPage and currentPage work with.
void Twnd_welk_Import::buildPages()
{
    auto *layout = new QVBoxLayout(this);
    m_title = new QLabel(this);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_subtitle = new QLabel(this);
    layout->addWidget(m_title);
    layout->addWidget(m_subtitle);
    m_pages = new QStackedWidget(this);
    layout->addWidget(m_pages, 1);

    // Page 1: file, table, CSV options.
    auto *page1 = new QWidget(m_pages);
    auto *p1 = new QVBoxLayout(page1);
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(QStringLiteral("Filename:"), page1));
    eFile = new QLineEdit(page1);
    fileRow->addWidget(eFile, 1);
    auto *browse = new QToolButton(page1);
    browse->setText(QStringLiteral("..."));
    browse->setToolTip(QStringLiteral("Browse"));
    fileRow->addWidget(browse);
    p1->addLayout(fileRow);
    auto *tableRow = new QHBoxLayout;
    tableRow->addWidget(new QLabel(QStringLiteral("Table:"), page1));
    cbTable = new QComboBox(page1);
    cbTable->setEnabled(false);
    tableRow->addWidget(cbTable, 1);
    p1->addLayout(tableRow);
    csvPanel = new QWidget(page1);
    auto *csvRows = new QVBoxLayout(csvPanel);
    csvRows->setContentsMargins(0, 0, 0, 0);
    auto *csv = new QHBoxLayout;
    csvRows->addLayout(csv);
    cbxHeader = new QCheckBox(QStringLiteral("First line is header"), csvPanel);
    cbxHeader->setChecked(true);
    cbxAssign = new QCheckBox(QStringLiteral("Try to assign fields by name"), csvPanel);
    cbxAssign->setChecked(true);
    cbSep = new QComboBox(csvPanel);
    cbSep->addItems({QString(),
                     QStringLiteral(","),
                     QStringLiteral(";"),
                     QStringLiteral("tab"),
                     QStringLiteral("|")});
    // No selection and the empty first entry mean the same: choices() takes a separator only from
    // an index above 0, and otherwise it is detected.
    cbSep->setCurrentIndex(-1);
    cbSep->setToolTip(QStringLiteral("If not specified then detected automatically"));
    csv->addWidget(cbxHeader);
    csv->addWidget(cbxAssign);
    csv->addWidget(new QLabel(QStringLiteral("Separator:"), csvPanel));
    csv->addWidget(cbSep);
    auto *found = new QHBoxLayout;
    csvRows->addLayout(found);
    // Builds one labelled box whose first entry, at index 0, means that the user has made no
    // choice. choices() relies on this, and for the date order also on the sequence of the items,
    // which has to match its orders array.
    const auto choice = [&](const QString &caption, const QStringList &items) {
        found->addWidget(new QLabel(caption, csvPanel));
        auto *box = new QComboBox(csvPanel);
        box->addItem(QStringLiteral("as found"));
        box->addItems(items);
        box->setCurrentIndex(0);
        found->addWidget(box);
        return box;
    };
    cbEncoding = choice(QStringLiteral("Encoding:"),
                        {csvEncodingName(CsvEncoding::Utf8),
                         csvEncodingName(CsvEncoding::Utf16LE),
                         csvEncodingName(CsvEncoding::Utf16BE),
                         csvEncodingName(CsvEncoding::Windows1252),
                         csvEncodingName(CsvEncoding::Latin1),
                         csvEncodingName(CsvEncoding::Latin9)});
    cbDecimal = choice(QStringLiteral("Decimal mark:"), {QStringLiteral("."), QStringLiteral(",")});
    cbDateOrder = choice(QStringLiteral("Date order:"),
                         {csvDateOrderText(CsvDateOrder::DayMonthYear),
                          csvDateOrderText(CsvDateOrder::MonthDayYear),
                          csvDateOrderText(CsvDateOrder::YearMonthDay)});
    found->addStretch(1);
    lFound = new QLabel(csvPanel);
    lFound->setWordWrap(true);
    csvRows->addWidget(lFound);
    p1->addWidget(csvPanel);
    p1->addStretch(1);
    m_pages->addWidget(page1);

    // Page 2: target and source lists side by side.
    auto *page2 = new QWidget(m_pages);
    auto *p2 = new QHBoxLayout(page2);
    p2->setSpacing(5);
    auto *left = new QVBoxLayout;
    bg1Caption = new QLabel(page2);
    bg1Caption->setStyleSheet(QStringLiteral("background: #FFEAFF; padding: 2px;"));
    bg1 = makeButtonList(page2);
    left->addWidget(bg1Caption);
    left->addWidget(bg1, 1);
    auto *right = new QVBoxLayout;
    bg2Caption = new QLabel(page2);
    bg2Caption->setStyleSheet(QStringLiteral("background: #F4F4F4; padding: 2px;"));
    bg2 = makeButtonList(page2);
    right->addWidget(bg2Caption);
    right->addWidget(bg2, 1);
    p2->addLayout(left, 1);
    p2->addLayout(right, 1);
    m_pages->addWidget(page2);

    // Page 3: mode.
    auto *page3 = new QWidget(m_pages);
    auto *p3 = new QVBoxLayout(page3);
    auto *rgMode = new QGroupBox(QStringLiteral("[ Mode ]"), page3);
    auto *modes = new QVBoxLayout(rgMode);
    rbAppend = new QRadioButton(importModeCaption(ImportMode::Append), rgMode);
    rbAppendUpdate = new QRadioButton(importModeCaption(ImportMode::AppendUpdate), rgMode);
    rbUpdate = new QRadioButton(importModeCaption(ImportMode::Update), rgMode);
    rbAppendUpdate->setChecked(true);
    modes->addWidget(rbAppend);
    modes->addWidget(rbAppendUpdate);
    modes->addWidget(rbUpdate);
    p3->addWidget(rgMode);
    cbxUpdate = new QCheckBox(QStringLiteral("Update only null fields"), page3);
    cbxUpdate->setChecked(true);
    p3->addWidget(cbxUpdate);
    p3->addStretch(1);
    m_pages->addWidget(page3);

    // Page 4: progress and log.
    auto *page4 = new QWidget(m_pages);
    auto *p4 = new QVBoxLayout(page4);
    lProgress = new QLabel(page4);
    lProgress->setAlignment(Qt::AlignCenter);
    p4->addWidget(lProgress);
    ELBox = new QListWidget(page4);
    ELBox->setItemDelegate(new LogItemDelegate(m_log, ELBox));
    ELBox->setUniformItemSizes(true);
    ELBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    p4->addWidget(ELBox, 1);
    StatPanel = new QWidget(page4);
    auto *stat = new QHBoxLayout(StatPanel);
    auto *save = new QPushButton(QStringLiteral("Save to file..."), StatPanel);
    stat->addStretch(1);
    stat->addWidget(save);
    p4->addWidget(StatPanel);
    m_pages->addWidget(page4);

    // Preview below the pages.
    previewPanel = new QWidget(this);
    auto *preview = new QVBoxLayout(previewPanel);
    preview->addWidget(new QLabel(QStringLiteral("Source file preview:"), previewPanel));
    const QFont courier(QStringLiteral("Courier New"));
    Memo = new QPlainTextEdit(previewPanel);
    Memo->setReadOnly(true);
    Memo->setFont(courier);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    sg = new QTableWidget(previewPanel);
    sg->setFont(courier);
    sg->verticalHeader()->hide();
    sg->horizontalHeader()->hide();
    sg->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The typed preview gets the room: the raw lines need only a few.
    Memo->setMaximumHeight(Memo->fontMetrics().lineSpacing() * 7);
    sgPreview = new QTableWidget(previewPanel);
    sgPreview->setMinimumHeight(sgPreview->fontMetrics().lineSpacing() * 9);
    sgPreview->verticalHeader()->hide();
    sgPreview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    preview->addWidget(Memo);
    preview->addWidget(sg);
    preview->addWidget(new QLabel(QStringLiteral("As it will be stored:"), previewPanel));
    preview->addWidget(sgPreview, 1);
    layout->addWidget(previewPanel, 1);

    auto *buttons = new QHBoxLayout;
    bBack = new QPushButton(QStringLiteral("< &Back"), this);
    bNext = new QPushButton(QStringLiteral("&Next >"), this);
    bNext->setDefault(true);
    bClose = new QPushButton(QStringLiteral("Close"), this);
    buttons->addStretch(1);
    buttons->addWidget(bBack);
    buttons->addWidget(bNext);
    buttons->addWidget(bClose);
    layout->addLayout(buttons);

    connect(browse, &QToolButton::clicked, this, [this] {
        const QString name = QFileDialog::getOpenFileName(
            this,
            QString(),
            eFile->text(),
            QStringLiteral("Supported files (*.csv *.xml);;XML files (*.xml);;CSV files "
                           "(*.csv);;All files (*)"));
        if (!name.isEmpty())
            eFile->setText(name);
    });
    // Both typing and the Browse button end here, since setText emits textChanged too. A
    // half-typed name that does not exist yet just leaves the preview empty.
    connect(eFile, &QLineEdit::textChanged, this, [this] {
        guardedCall(this, [this] { fileChanged(); });
    });
    for (QComboBox *box : {cbSep, cbEncoding, cbDecimal, cbDateOrder}) {
        connect(box, &QComboBox::currentIndexChanged, this, [this] {
            guardedCall(this, [this] { resniff(); });
        });
    }
    connect(cbxHeader, &QCheckBox::toggled, this, [this] {
        // From now on the tick counts as the user's decision and is handed to the sniffer, instead
        // of being set from what the sniffer finds. fileChanged takes this back for the next file.
        m_headerChosen = true;
        guardedCall(this, [this] { resniff(); });
    });
    connect(cbxAssign, &QCheckBox::toggled, this, [this] {
        guardedCall(this, [this] { refreshPreview(); });
    });
    // A drag on the assignment changes what feeds each field.
    connect(bg2->model(), &QAbstractItemModel::rowsMoved, this, [this] {
        guardedCall(this, [this] { refreshPreview(); });
    });
    connect(bNext, &QPushButton::clicked, this, [this] { guardedCall(this, [this] { next(); }); });
    connect(bBack, &QPushButton::clicked, this, [this] { guardedCall(this, [this] { back(); }); });
    connect(bClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(
        save, &QPushButton::clicked, this, [this] { guardedCall(this, [this] { saveLog(); }); });
}

int Twnd_welk_Import::currentPage() const
{
    return m_pages->currentIndex();
}

bool Twnd_welk_Import::isCsvName() const
{
    // Only the last suffix counts, in any case: data.CSV is a CSV file, data.csv.bak is not. The
    // answer decides whether the options, the preview and pages 2 and 3 are used at all.
    return QFileInfo(eFile->text()).suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive)
           == 0;
}

void Twnd_welk_Import::showPage(int page)
{
    static const char *const titles[][2] = {
        {"What do you want to do?",
         "Choose action to perform and enter needed values and options."},
        {"Field Assignment", "Choose and assign source fields to target fields."},
        {"Import settings",
         "Choose how data should be imported and then press Next to start import."},
        {"Action Results", "Here you can review action results and save them to file."},
    };
    // The page number indexes both the stack and the titles, so a new page needs an entry at the
    // same position in each.
    m_pages->setCurrentIndex(page);
    m_title->setText(QString::fromLatin1(titles[page][0]));
    m_subtitle->setText(QString::fromLatin1(titles[page][1]));
    bBack->setVisible(page != WizPage1);
    bNext->setVisible(page != WizPage4);
    if (page == WizPage1)
        enterPage1();
}

void Twnd_welk_Import::enterPage1()
{
    const bool csv = isCsvName();
    csvPanel->setVisible(csv);
    previewPanel->setVisible(csv);
    // Brings back the raw lines, which LoadSourceColumns replaced by the split grid.
    Memo->show();
    sg->hide();
}

void Twnd_welk_Import::fileChanged()
{
    // Everything found out about the previous file goes first, so that no early return below
    // leaves its preview standing under the new name.
    Memo->clear();
    m_sample.clear();
    m_sampleComplete = false;
    m_sniff = CsvSniff();
    sgPreview->clear();
    sgPreview->setRowCount(0);
    sgPreview->setColumnCount(0);
    lFound->clear();
    const QString name = eFile->text();
    if (!QFileInfo::exists(name))
        return;
    const bool csv = isCsvName();
    csvPanel->setVisible(csv);
    previewPanel->setVisible(csv);
    if (!csv)
        return;
    closeSource();
    // A pipe or a device would be drained (or read forever) by a preview.
    if (!QFileInfo(name).isFile())
        return;
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Only the first CsvSniffBytes bytes are read, which keeps a huge file quick to preview.
    // m_sampleComplete tells the sniffer whether they are the whole file, and lets resniff tell an
    // empty file, which is complete, from no file at all.
    m_sample = file.read(CsvSniffBytes);
    m_sampleComplete = file.atEnd();
    // A new file has its header detected afresh. The choices in the boxes for separator, encoding,
    // decimal mark and date order stay in force.
    m_headerChosen = false;
    resniff();
}

// Collects only what the user has fixed; members left alone keep their initial state, and the
// sniffer decides them. The minus 1 on the date order skips the "as found" entry: index 2 in the
// box gives orders[1], month before day.
CsvSniffChoices Twnd_welk_Import::choices() const
{
    CsvSniffChoices c;
    if (cbEncoding->currentIndex() > 0)
        c.encoding = csvEncodingFromName(cbEncoding->currentText());
    if (cbSep->currentIndex() > 0) {
        const QString sep = cbSep->currentText();
        c.separator = sep == QLatin1String("tab") ? QChar(u'\t') : sep.at(0);
    }
    if (cbDecimal->currentIndex() > 0)
        c.decimalMark = cbDecimal->currentText().at(0);
    static const CsvDateOrder orders[]
        = {CsvDateOrder::DayMonthYear, CsvDateOrder::MonthDayYear, CsvDateOrder::YearMonthDay};
    if (cbDateOrder->currentIndex() > 0)
        c.dateOrder = orders[cbDateOrder->currentIndex() - 1];
    if (m_headerChosen)
        c.header = cbxHeader->isChecked();
    return c;
}

void Twnd_welk_Import::resniff()
{
    if (m_sample.isEmpty() && !m_sampleComplete)
        return;
    m_sniff = sniffCsv(m_sample, m_sampleComplete, choices());
    if (!m_headerChosen) {
        // Without the blocker, setting the box would emit toggled. The handler would then record
        // the detected value as the user's choice and call resniff again from within itself.
        const QSignalBlocker quiet(cbxHeader);
        cbxHeader->setChecked(m_sniff.header);
    }
    lFound->setText(QStringLiteral("Found: ") + m_sniff.describe().join(QStringLiteral("; ")));
    // The source lines as the encoding reads them.
    QString text = QString::fromUtf8(CsvTranscoder(m_sniff.encoding).toUtf8(m_sample));
    if (text.startsWith(QChar(QChar::ByteOrderMark)))
        text.remove(0, 1);
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
    // Eleven pieces are taken to show at most ten. An eleventh is dropped as one too many; with
    // fewer, an empty last piece is only what follows the final line break. The text "a", "b" with
    // a break after each splits into a, b and an empty piece, and two lines are shown.
    QStringList lines = text.split(lineEnd).mid(0, 11);
    if (lines.size() == 11 || (!lines.isEmpty() && lines.constLast().isEmpty()))
        lines.removeLast();
    Memo->setPlainText(lines.join(QLatin1Char('\n')));
    Memo->moveCursor(QTextCursor::Start);
    refreshPreview();
}

// Builds the same kind of setup that RunImport passes on, but from the sniffed records alone, and
// lets csvPreview convert up to 100 of them. Neither the open source nor the table's rows are
// touched, so it can run after each change of an option or a drag.
void Twnd_welk_Import::refreshPreview()
{
    CsvImportSetup setup;
    for (const FieldDef &f : std::as_const(m_fields))
        setup.targetFields.append(f.name);
    const bool header = cbxHeader->isChecked();
    // A header is the first sniffed record, which is then left out of the data below. Otherwise
    // the columns are numbered from 0, as LoadSourceColumns names them; both have to agree,
    // because the assignment refers to columns by name.
    if (header && !m_sniff.records.isEmpty()) {
        setup.header = m_sniff.records.first();
    } else {
        for (qsizetype i = 0; i < m_sniff.firstRecord.size(); ++i)
            setup.header.append(QStringLiteral("Column%1").arg(i));
    }
    // On the assignment page the user's order in bg2 counts. On other pages the initial assignment
    // is computed anew, which is also what LoadSourceColumns fills bg2 with.
    if (currentPage() == WizPage2 && bg2->count() > 0) {
        for (int i = 0; i < bg2->count(); ++i) {
            const QListWidgetItem *item = bg2->item(i);
            setup.sourceColumns.append(item->data(ColumnRole).toBool()
                                           ? std::optional<QString>(item->text())
                                           : std::nullopt);
        }
    } else {
        setup.sourceColumns
            = initialSourceList(setup.targetFields, setup.header, cbxAssign->isChecked());
    }
    setup.cellFormats = m_sniff.cellFormats();
    const CsvPreview preview
        = csvPreview(m_fields, setup, m_sniff.records.mid(header ? 1 : 0, 100));
    sgPreview->clear();
    sgPreview->setColumnCount(int(preview.columns.size()));
    sgPreview->setRowCount(int(preview.rows.size()));
    QStringList titles;
    for (const CsvPreview::Column &c : preview.columns)
        titles.append(c.field + QLatin1Char('\n') + c.type);
    sgPreview->setHorizontalHeaderLabels(titles);
    for (int r = 0; r < preview.rows.size(); ++r) {
        for (int c = 0; c < preview.rows[r].size(); ++c) {
            const CsvPreview::Cell &cell = preview.rows[r][c];
            auto *item = new QTableWidgetItem(cell.text);
            // A value with an error keeps its text in the cell, marked in red, with the reason as
            // its tooltip.
            if (!cell.error.isEmpty()) {
                item->setBackground(QColor(0xFF, 0xC8, 0xC8));
                item->setForeground(QColor(0xA0, 0, 0));
                item->setToolTip(cell.error);
            }
            sgPreview->setItem(r, c, item);
        }
    }
    sgPreview->resizeColumnsToContents();
}

void Twnd_welk_Import::closeSource()
{
    // The reader works on m_sourceFile through a pointer, so it has to go before the file is
    // closed.
    m_source.reset();
    m_sourceFile.close();
}

void Twnd_welk_Import::next()
{
    switch (currentPage()) {
    case WizPage1: {
        if (eFile->text().trimmed().isEmpty())
            return;
        // This has to come before LoadSourceColumns, which reads the target names from bg1. Both
        // may throw, and since showPage follows them, the wizard then stays on page 1.
        LoadTargetFields();
        if (isCsvName()) {
            LoadSourceColumns(eFile->text());
            // A CSV file goes on to the assignment. Another file skips pages 2 and 3, so its run
            // takes the mode and the null-field option as they are set there, by default append
            // and update with only null fields updated.
            showPage(WizPage2);
        } else if (confirmationBox(this, QStringLiteral("Do you want to start import?"))) {
            showPage(WizPage4);
            RunImport();
        }
        break;
    }
    case WizPage2:
        showPage(WizPage3);
        break;
    case WizPage3: {
        const bool start = confirmationBox(this, QStringLiteral("Do you want to start import?"));
        previewPanel->hide();
        if (start) {
            showPage(WizPage4);
            RunImport();
        }
        break;
    }
    default:
        break;
    }
}

void Twnd_welk_Import::back()
{
    switch (currentPage()) {
    case WizPage2:
        showPage(WizPage1);
        break;
    case WizPage3:
        showPage(WizPage2);
        break;
    case WizPage4:
        // The way back from the results leads to the first page, not to the settings: the run has
        // used up and closed the source, and Next on page 1 opens it again.
        showPage(WizPage1);
        break;
    default:
        break;
    }
}

void Twnd_welk_Import::LoadTargetFields()
{
    // The columns are asked for again on each Next from page 1. An empty answer throws before bg1
    // is cleared, so the list is never left without fields for a table that has gone.
    const FieldDefs columns = m_connection.driver().columns(m_schema, m_table);
    if (columns.isEmpty())
        throw LayerError(QStringLiteral("Table %1 not found or has no fields").arg(m_table));
    bg1Caption->setText(QStringLiteral("Target: ") + m_table);
    bg1->clear();
    for (const FieldDef &f : columns) {
        auto *item = new QListWidgetItem(f.name, bg1);
        item->setToolTip(FieldTypeName(f, true));
        item->setSizeHint(buttonSize(bg1));
    }
}

// Opens the file for the import, settles its format, reads or peeks at the first record for the
// column names, and fills the grid and the source list. The reader stays open in m_source for
// RunImport, already past the header if there is one.
void Twnd_welk_Import::LoadSourceColumns(const QString &fileName)
{
    Memo->hide();
    // QFile must not be given a new name while it is open, so a source from an earlier visit is
    // closed first.
    closeSource();
    m_sourceFile.setFileName(fileName);
    if (!m_sourceFile.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw LayerError(QStringLiteral("Cannot open file \"%1\". %2")
                             .arg(fileName, m_sourceFile.errorString()));
    // Read once, in one pass: the source may be a pipe.
    m_source = std::make_unique<CsvImportReader>(&m_sourceFile);
    CsvSniffChoices chosen = choices();
    // The box now holds either the detected state or the user's, and it is passed on as fixed. The
    // sniffer thus cannot decide differently from the code below, which reads the header by the
    // same box.
    chosen.header = cbxHeader->isChecked();
    m_sniff = sniffSource(*m_source, chosen);
    m_separator = m_sniff.separator;
    qint64 line = 0;
    QString problem;
    m_header.clear();
    const bool header = cbxHeader->isChecked();
    // The first line stays for the import when it is data.
    if ((header ? m_source->next(m_header, line, problem) : m_source->peek(m_header, line, problem))
        == CsvImportReader::Status::BadLine) {
        // The reader is dropped before the exception leaves, so that m_source never holds a source
        // whose first line failed.
        closeSource();
        throw LayerError(
            QStringLiteral("The first line of \"%1\" cannot be read: %2").arg(fileName, problem));
    }
    // Without a header the record peeked at only tells the number of columns: three values become
    // Column0, Column1 and Column2.
    if (!header) {
        for (int i = 0; i < m_header.size(); ++i)
            m_header[i] = QStringLiteral("Column%1").arg(i);
    }

    // The grid is filled from the lines already shown in Memo, since the reader can be read only
    // once. Splitting an empty text gives one empty line, which is cleared here. Row 0 takes the
    // column names, so a header line is removed from the data.
    QStringList lines = Memo->toPlainText().split(QLatin1Char('\n'));
    if (Memo->toPlainText().isEmpty())
        lines.clear();
    if (header && !lines.isEmpty())
        lines.removeFirst();
    sg->clear();
    sg->setColumnCount(int(m_header.size()));
    sg->setRowCount(int(lines.size()) + 1);
    for (int c = 0; c < m_header.size(); ++c)
        sg->setItem(0, c, new QTableWidgetItem(m_header[c]));
    for (int r = 0; r < lines.size(); ++r) {
        const QStringList cells = splitCsvRecord(lines[r], m_separator);
        // Values beyond the last named column are left out of the grid, and a short line leaves
        // its remaining cells empty.
        for (int c = 0; c < cells.size() && c < m_header.size(); ++c)
            sg->setItem(r + 1, c, new QTableWidgetItem(cells[c]));
    }

    bg2Caption->setText(QStringLiteral("Source: ") + QFileInfo(fileName).fileName());
    bg2->clear();
    QStringList targets;
    for (int i = 0; i < bg1->count(); ++i)
        targets.append(bg1->item(i)->text());
    const QIcon column = style()->standardIcon(QStyle::SP_FileIcon);
    for (const std::optional<QString> &source :
         initialSourceList(targets, m_header, cbxAssign->isChecked())) {
        auto *item = new QListWidgetItem(source.value_or(EmptyCaption), bg2);
        item->setSizeHint(buttonSize(bg2));
        // Written for both kinds of button, as refreshPreview and RunImport read it back to tell a
        // column from an empty place. The role moves with the item when it is dragged.
        item->setData(ColumnRole, source.has_value());
        if (source) {
            item->setIcon(column);
            item->setToolTip(*source);
        }
    }
    sg->show();
    // Page 1 is still current when next() calls this, so the preview computes the initial
    // assignment, the same one just put into bg2.
    refreshPreview();
}

void Twnd_welk_Import::RunImport()
{
    lProgress->setText(QStringLiteral("Import in progress...please wait"));
    lProgress->show();
    StatPanel->hide();
    ELBox->hide();
    // The import runs inside this call, before control returns to the event loop, so the message
    // is drawn at once. The progress callback repaints its label for the same reason.
    repaint();

    ImportRequest request;
    CsvImportSetup &setup = request.setup;
    setup.fileName = eFile->text();
    setup.schema = m_schema;
    setup.table = m_table;
    // Both lists are read in their present order, which is the assignment. This has to happen
    // before the source may be reopened below, because LoadSourceColumns fills bg2 anew and would
    // lose what the user arranged.
    for (int i = 0; i < bg1->count(); ++i)
        setup.targetFields.append(bg1->item(i)->text());
    for (int i = 0; i < bg2->count(); ++i) {
        const QListWidgetItem *item = bg2->item(i);
        setup.sourceColumns.append(
            item->data(ColumnRole).toBool() ? std::optional<QString>(item->text()) : std::nullopt);
    }
    setup.header = m_header;
    setup.keyFields = m_keyFields;
    setup.mode = rbAppend->isChecked()   ? ImportMode::Append
                 : rbUpdate->isChecked() ? ImportMode::Update
                                         : ImportMode::AppendUpdate;
    setup.onlyNullFields = cbxUpdate->isChecked();
    request.separator = m_separator;
    // Encoding, separator and cell formats are those settled when the source was loaded, so the
    // values are read the way the typed preview showed them.
    request.encoding = m_sniff.encoding;
    setup.cellFormats = m_sniff.cellFormats();
    request.firstLineIsHeader = cbxHeader->isChecked();
    {
        const BusyCursor busy;
        // A file that is not CSV has no reader; runImport then gets a null source and the file
        // name in the setup.
        CsvImportReader *source = isCsvName() ? m_source.get() : nullptr;
        if (isCsvName() && !source) {
            // Back from the last page: the source was read; open it afresh.
            LoadSourceColumns(setup.fileName);
            source = m_source.get();
        }
        runImport(m_connection.driver(), m_log, request, source, [this](qint64 handled) {
            lProgress->setText(
                QStringLiteral("Import in progress...please wait...%1 records processed")
                    .arg(handled));
            lProgress->repaint();
        });
        // The reader has been used up by the run. Closing it makes a later run open the file again
        // instead of going on at its end.
        closeSource();
    }
    // The run is over: the log below says how it went.
    lProgress->hide();
    StatPanel->show();
    ELBox->show();
}

void Twnd_welk_Import::logAdded(int index)
{
    // The item is appended to ELBox on construction, so its row equals the entry's index in the
    // log. Selecting it makes the list follow the newest entry while AutoSelect is on.
    auto *item = new QListWidgetItem(m_log.Get(index).Text, ELBox);
    if (m_log.AutoSelect)
        ELBox->setCurrentItem(item);
}

void Twnd_welk_Import::saveLog()
{
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*)")});
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    // The suffix txt is added only to a name without one, so the proposal, such as
    // items_Import.log for the table items, keeps its own.
    dialog.selectFile(QStringLiteral("%1_Import.log").arg(m_table));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    saveLogTo(dialog.selectedFiles().constFirst());
}

void Twnd_welk_Import::saveLogTo(const QString &fileName)
{
    m_log.SaveToFile(fileName);
}

void ShowImportWizard(Tdm_welk_Main &session,
                      const QString &schema,
                      const QString &table,
                      const QString &keyText,
                      QWidget *parent)
{
    std::unique_ptr<Twnd_welk_Import> wizard;
    try {
        // Without key text, the columns of the primary index serve as the key. Each name is put in
        // double quotes so that splitKeyText keeps a name with a space or comma whole: id and
        // order no are passed as two quoted names joined by a comma. A table without a primary
        // index leaves the key empty.
        QString keys = keyText;
        if (keys.isEmpty()) {
            for (const IndexDef &index : session.Database.driver().indexes(schema, table)) {
                if (!index.primary)
                    continue;
                QStringList quoted;
                for (const QString &name : index.fieldNames)
                    quoted.append(QLatin1Char('"') + name + QLatin1Char('"'));
                keys = quoted.join(QLatin1Char(','));
                break;
            }
        }
        wizard = std::make_unique<Twnd_welk_Import>(
            session.Database, session.EventLog, schema, table, keys, parent);
    } catch (const std::exception &) {
        // Only building the wizard is covered: a missing table or an unknown key field ends in
        // this warning and no dialog opens. Errors in the button handlers go through guardedCall
        // instead.
        warningBox(parent, currentExceptionText());
        return;
    }
    wizard->exec();
}
