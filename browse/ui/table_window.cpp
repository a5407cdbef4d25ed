/*
 * Shows a table's or view's fields, indices and rows on three tabs. Loading reads the structure
 * through HelperTable and closes it again; the rows come through Table, which is opened when the
 * Data tab needs it. Opening, and sorting or searching a large table, runs on another thread with
 * the model detached, so handlers check loading() before they use Table. The grid's current row
 * leads: a change of row settles a pending edit and then moves the table. Each model reset is
 * framed by saving and restoring the column layout.
 */
#include "browse/ui/table_window.h"

#include "browse/background_read.h"
#include "browse/ui/check_cell_delegate.h"
#include "browse/ui/null_cell_delegate.h"
#include "browse/ui/record_view.h"
#include "browse/ui/table_data_model.h"
#include "browse/ui/table_window_hooks.h"
#include "common/ui/busy_cursor.h"
#include "common/ui/error_guard.h"
#include "common/ui/main_images.h"
#include "common/ui/message_boxes.h"
#include "common/ui/theme.h"
#include "common/ui/window_host.h"
#include "common/ui/window_parts.h"
#include "session/data_module.h"
#include "session/db_error.h"
#include "session/field_type_names.h"
#include "session/reconnect.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

const ImageList &objectImages()
{
    if (const WindowHost *host = WindowHost::current())
        return host->ilObjects;
    // Without a main window the images are made once, on first use, and kept.
    static const ImageList images = makeObjectImages();
    return images;
}

// A cell editor has the focus inside the grid.
bool cellEditorOpen(const QTableView *grid)
{
    QWidget *focus = QApplication::focusWidget();
    return focus && focus != grid && grid->isAncestorOf(focus);
}

Connection *sessionConnection()
{
    // Null without a data module; callers check for it before they use the connection.
    return dm_welk_Main ? &dm_welk_Main->Database : nullptr;
}

// A read-only report list: grid lines, whole rows selected, the list's own background.
QTableWidget *reportList(QWidget *parent, const QList<std::pair<QString, int>> &columns)
{
    auto *list = new QTableWidget(0, int(columns.size()), parent);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setShowGrid(true);
    list->setSortingEnabled(false);
    list->verticalHeader()->hide();
    list->verticalHeader()->setDefaultSectionSize(17);
    list->setWordWrap(false);
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, themedBackground(QColor(235, 234, 225), palette));
    // The selected row keeps its full colour when the focus is in another widget.
    palette.setColor(QPalette::Inactive,
                     QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    list->setPalette(palette);
    QStringList titles;
    for (int c = 0; c < columns.size(); ++c) {
        titles.append(columns[c].first);
        list->setColumnWidth(c, columns[c].second);
    }
    list->setHorizontalHeaderLabels(titles);
    return list;
}

void setCell(QTableWidget *list, int row, int column, const QString &text, int image = -1)
{
    auto *item = new QTableWidgetItem(text);
    // The default image of -1 leaves the cell without an icon.
    if (image >= 0)
        item->setIcon(objectImages().icon(image));
    list->setItem(row, column, item);
}

QWidget *page(QWidget *content)
{
    // Created without a parent; the tab widget takes ownership when the page is added.
    auto *w = new QWidget;
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    return w;
}

} // namespace

Twnd_welk_Table::Twnd_welk_Table(QWidget *parent)
    : ChildWindow(parent)
    , Table(sessionConnection())
    , HelperTable(sessionConnection())
{
    setImageIndex(WindowImage::Table);
    setClientSize(QSize(825, 613));
    HelperTable.setReadOnly(true);
    // The structure only: a slow view is not run for it.
    HelperTable.setFieldsOnly(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pc = new QTabWidget(this);
    pc->setStyleSheet(QStringLiteral("QTabBar::tab:selected { font-weight: bold; }"));
    layout->addWidget(pc);
    sb = new QStatusBar(this);
    sb->setSizeGripEnabled(false);
    sbPanel0 = statusPanel(sb);
    sbPanel0->setFixedWidth(250);
    auto *panel1 = statusPanel(sb);
    panel1->setFixedWidth(50);
    sb->addWidget(sbPanel0);
    sb->addWidget(panel1);
    m_busyLabel = new QLabel(sb);
    sb->addWidget(m_busyLabel, 1);
    layout->addWidget(sb);

    buildStructureTabs();
    buildDataTab();
    pc->setCurrentWidget(tsFields);
    // Connected last, because adding and choosing tabs above changes the current page, and
    // pcChange could then act before the window is complete or a table is named.
    connect(pc, &QTabWidget::currentChanged, this, guarded(this, [this] { pcChange(); }));
}

// A read still going is stopped and waited for: it uses the table.
Twnd_welk_Table::~Twnd_welk_Table() = default;

void Twnd_welk_Table::buildStructureTabs()
{
    FieldList = reportList(this,
                           {{QStringLiteral("PK"), 35},
                            {QStringLiteral("Field Name"), 150},
                            {QStringLiteral("Field Type"), 100},
                            {QStringLiteral("Length"), 50},
                            {QStringLiteral("Required"), 55},
                            {QStringLiteral("Constraint"), 150},
                            {QStringLiteral("Default"), 150}});
    // Column 4 is Required. The delegate columns, the titles above and the cell numbers in
    // LoadTableStructure depend on the same order and must change together.
    FieldList->setItemDelegateForColumn(4, new CheckCellDelegate(FieldList));
    IdxList = reportList(this,
                         {{QString(), 25},
                          {QStringLiteral("Index"), 150},
                          {QStringLiteral("Fields"), 300},
                          {QStringLiteral("Primary"), 50},
                          {QStringLiteral("Unique"), 50}});
    IdxList->setItemDelegateForColumn(3, new CheckCellDelegate(IdxList));
    IdxList->setItemDelegateForColumn(4, new CheckCellDelegate(IdxList));
    tsFields = page(FieldList);
    tsIndices = page(IdxList);
    pc->addTab(tsFields, QStringLiteral(" Fields "));
    pc->addTab(tsIndices, QStringLiteral(" Indices "));
}

void Twnd_welk_Table::buildDataTab()
{
    tsData = new QWidget;
    auto *layout = new QVBoxLayout(tsData);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ButtonBar = new QToolBar(tsData);
    ButtonBar->setIconSize(QSize(16, 16));
    ButtonBar->addWidget(new QLabel(QStringLiteral(" Search: "), ButtonBar));
    fe = new QLineEdit(ButtonBar);
    fe->setFixedWidth(150);
    // The filter notices when the search field gets the focus, which is when feEnter picks the
    // column to search.
    fe->installEventFilter(this);
    ButtonBar->addWidget(fe);
    ButtonBar->addSeparator();

    const ImageList &images = toolbarImages();
    const auto action = [&](const QString &hint, int image, auto handler) {
        auto *a = new QAction(images.icon(image), hint, this);
        a->setToolTip(hint);
        // The handlers call the table without catching, so each one is wrapped in guarded, which
        // deals with what they throw.
        connect(a, &QAction::triggered, this, guarded(this, handler));
        ButtonBar->addAction(a);
        return a;
    };
    dbnFirst = action(QStringLiteral("First record"), ToolbarImage::First, [this] { goToRow(0); });
    dbnPrior = action(QStringLiteral("Prior record"), ToolbarImage::Prior, [this] {
        // Record 5 is grid row 4, so the prior row is 5 - 1 - 1 = 3. On record 1 the result -1 is
        // raised to 0.
        goToRow(std::max(0, Table.recNo() - 1 - 1));
    });
    dbnNext = action(QStringLiteral("Next record"), ToolbarImage::Next, [this] {
        // A record number is also the grid row of the next record: from record 5 it goes to row 5,
        // which is record 6. On the last of 10 the limit keeps row 9; with no records the result
        // is -1, which goToRow ignores.
        goToRow(std::min(Table.recordCount() - 1, Table.recNo()));
    });
    dbnLast = action(QStringLiteral("Last record"), ToolbarImage::Last, [this] {
        goToRow(Table.recordCount() - 1);
    });
    dbnInsert
        = action(QStringLiteral("Insert record"), ToolbarImage::Insert, [this] { navInsert(); });
    dbnDelete
        = action(QStringLiteral("Delete record"), ToolbarImage::Delete, [this] { navDelete(); });
    dbnEdit = action(QStringLiteral("Edit record"), ToolbarImage::Edit, [this] {
        if (loading())
            return;
        Table.edit();
        // Editing adds no row, so refreshing the values is enough and the grid keeps its columns
        // and current cell.
        m_model->refreshValues();
    });
    dbnPost = action(QStringLiteral("Post edit"), ToolbarImage::Post, [this] { navPost(); });
    dbnCancel
        = action(QStringLiteral("Cancel edit"), ToolbarImage::Cancel, [this] { navCancel(); });
    acRefresh
        = action(QStringLiteral("Refresh"), ToolbarImage::Refresh, [this] { acRefreshExecute(); });
    acStop = action(QStringLiteral("Stop"), ToolbarImage::Stop, [this] { acStopExecute(); });
    acStop->setShortcut(QKeySequence(Qt::Key_Escape));
    acStop->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // Enabled only during a read. A disabled action does not take its shortcut, so Escape
    // otherwise reaches the cell editor.
    acStop->setEnabled(false);
    // Added to the window as well as the toolbar, so that Escape works wherever the focus is
    // inside the window.
    addAction(acStop);
    ButtonBar->addSeparator();
    acRecView = action(
        QStringLiteral("Record View"), ToolbarImage::RecordView, [this] { acRecViewExecute(); });
    ButtonBar->addSeparator();
    acEmpty = action(
        QStringLiteral("Empty table"), ToolbarImage::EmptyTable, [this] { acEmptyExecute(); });
    ButtonBar->addSeparator();
    acImport = action(
        QStringLiteral("Import data"), ToolbarImage::Import, [this] { acImportExecute(); });
    acExport = action(
        QStringLiteral("Export data"), ToolbarImage::Export, [this] { acExportExecute(); });
    ButtonBar->addSeparator();
    acBLOB = action(
        QStringLiteral("BLOB Editor"), ToolbarImage::BlobEditor, [this] { acBLOBExecute(); });
    // Clicking a cell of a BLOB column enables it; see dbgCellClick.
    acBLOB->setEnabled(false);
    layout->addWidget(ButtonBar);

    acSetNull = new QAction(QStringLiteral("Set to NULL"), this);
    acSetNull->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    acSetNull->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(acSetNull, &QAction::triggered, this, guarded(this, [this] { acSetNullExecute(); }));
    // The action is on no toolbar; its shortcut works only because it belongs to the window.
    addAction(acSetNull);

    m_model = new TableDataModel(Table, this);
    connect(m_model, &TableDataModel::editRefused, this, [this](const QString &message) {
        applicationErrorBox(this, message);
    });
    dbg = new QTableView(tsData);
    dbg->setModel(m_model);
    dbg->setItemDelegate(new NullCellDelegate(dbg));
    dbg->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(dbg, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // Brings the state of Set to NULL in line with the current cell before the menu shows it.
        updateCommands();
        QMenu menu(this);
        menu.addAction(acSetNull);
        menu.exec(dbg->viewport()->mapToGlobal(at));
    });
    dbg->setSelectionMode(QAbstractItemView::SingleSelection);
    dbg->setTabKeyNavigation(true);
    dbg->setWordWrap(false);
    dbg->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    dbg->verticalHeader()->setDefaultSectionSize(17);
    dbg->verticalHeader()->setMinimumWidth(24);
    dbg->horizontalHeader()->setFixedHeight(19);
    dbg->horizontalHeader()->setSectionsClickable(true);
    dbg->horizontalHeader()->setSortIndicatorShown(false);
    dbg->horizontalHeader()->setHighlightSections(false);
    dbg->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter watches for the grid losing the focus, to drop an untouched new row.
    dbg->installEventFilter(this);
    connect(dbg->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        guardedCall(this, [&] { dbgTitleBtnClick(column); });
    });
    connect(dbg->horizontalHeader(),
            &QHeaderView::customContextMenuRequested,
            this,
            [this](const QPoint &at) {
                QMenu menu(this);
                menu.addAction(
                    QStringLiteral("Select columns..."), this, [this] { chooseColumns(); });
                menu.exec(dbg->horizontalHeader()->mapToGlobal(at));
            });
    connect(
        dbg, &QTableView::clicked, this, [this](const QModelIndex &index) { dbgCellClick(index); });
    connect(dbg, &QTableView::doubleClicked, this, guarded(this, [this] {
                // The first click of the pair has already set the action's state for this cell.
                if (acBLOB->isEnabled())
                    acBLOBExecute();
            }));
    // Must follow setModel, which gives the view a new selection model; a connection made earlier
    // would be to the old one.
    connect(dbg->selectionModel(),
            &QItemSelectionModel::currentRowChanged,
            this,
            [this](const QModelIndex &current, const QModelIndex &previous) {
                onCurrentRowChanged(current, previous);
            });
    layout->addWidget(dbg, 1);

    // The type row: one cell per grid column, kept under it.
    m_footerModel = new QStandardItemModel(0, 0, this);
    dbgfooter = new QHeaderView(Qt::Horizontal, tsData);
    dbgfooter->setModel(m_footerModel);
    dbgfooter->setSectionsClickable(false);
    dbgfooter->setFixedHeight(19);
    dbgfooter->setStretchLastSection(false);
    // Narrowed by the user, a label keeps its start.
    dbgfooter->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    dbgfooter->setTextElideMode(Qt::ElideRight);
    auto *footerRow = new QWidget(tsData);
    auto *footerLayout = new QHBoxLayout(footerRow);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(0);
    // Fills the space under the row header, so that the first type label starts below the first
    // column.
    auto *corner = new QWidget(footerRow);
    footerLayout->addWidget(corner);
    footerLayout->addWidget(dbgfooter, 1);
    layout->addWidget(footerRow);
    const auto align = [this, corner] {
        corner->setFixedWidth(dbg->verticalHeader()->width() + dbg->frameWidth());
        // The type row has no scroll bar of its own and copies the grid's horizontal offset.
        dbgfooter->setOffset(dbg->horizontalHeader()->offset());
    };
    connect(dbg->verticalHeader(), &QHeaderView::geometriesChanged, this, align);
    connect(dbg->horizontalScrollBar(), &QScrollBar::valueChanged, this, align);
    connect(dbg->horizontalHeader(),
            &QHeaderView::sectionResized,
            this,
            [this](int section, int, int size) {
                // While columns are being replaced the type row may have fewer sections than the
                // grid.
                if (section < dbgfooter->count())
                    dbgfooter->resizeSection(section, size);
            });

    // Each keystroke starts the wait again, so the search runs 400 ms after the last one and not
    // once per letter.
    connect(fe, &QLineEdit::textChanged, this, [this] { m_searchTimer.start(); });
    m_searchTimer.setSingleShot(true);
    m_searchTimer.setInterval(400);
    connect(&m_searchTimer, &QTimer::timeout, this, guarded(this, [this] { applySearch(); }));

    // The table calls these itself, so the count follows inserts and deletes whichever command
    // caused them.
    Table.afterInsert = [this] {
        showRecordCount();
    };
    Table.afterDelete = [this] {
        showRecordCount();
    };

    pc->addTab(tsData, QStringLiteral(" Data "));
}

void Twnd_welk_Table::LoadTableStructure(const DbObject &object)
{
    // A view behaves as a table. A read still going is of the table as it was.
    if (loading()) {
        // stop() asks and wait() blocks until the read has ended; only then may the table be given
        // another name below.
        m_read->stop();
        m_read->wait();
    }
    BusyCursor busy;
    ObjectName = object.caption();
    Connection *db = sessionConnection();
    if (!db)
        throw LayerError(QStringLiteral("No database is open."));
    m_name = {object.schema, object.name};
    Table.setTableName(m_name.schema, m_name.name);
    // Both tables get the name but only HelperTable is opened here. The rows are left to pcChange,
    // so a user who looks only at the structure does not wait for them.
    HelperTable.setTableName(m_name.schema, m_name.name);
    runReconnectingOnce(*db, [this] { HelperTable.open(); });
    // Closes HelperTable on every way out, also when a step below throws. It lives to the end of
    // the function because the field list further down still reads from the open table.
    struct CloseHelper
    {
        ::Table &t;
        ~CloseHelper() { t.close(); }
    } closeHelper{HelperTable};

    const QList<IndexDef> indexes = HelperTable.indexDefs();
    PrimaryKeyFields = primaryKeyFieldsOf(indexes);
    const QList<IndexListRow> indexRows = indexListRows(indexes);
    IdxList->setUpdatesEnabled(false);
    // Going through 0 rows removes the cells of the table shown before.
    IdxList->setRowCount(0);
    IdxList->setRowCount(int(indexRows.size()));
    for (int r = 0; r < indexRows.size(); ++r) {
        const IndexListRow &row = indexRows[r];
        setCell(IdxList, r, 0, QString(), row.primary ? ObjectImage::Key : ObjectImage::Field);
        setCell(IdxList, r, 1, row.name);
        setCell(IdxList, r, 2, row.fields);
        setCell(IdxList, r, 3, row.primaryText);
        setCell(IdxList, r, 4, row.uniqueText);
    }
    IdxList->setUpdatesEnabled(true);

    // The key names must be set before the grid reloads, as they decide the column colours.
    m_model->setPrimaryKeyFields(PrimaryKeyFields);
    reloadGrid();
    rebuildFooter();

    const QList<FieldListRow> fieldRows = fieldListRows(HelperTable.fields(), PrimaryKeyFields);
    FieldList->setUpdatesEnabled(false);
    FieldList->setRowCount(0);
    FieldList->setRowCount(int(fieldRows.size()));
    for (int r = 0; r < fieldRows.size(); ++r) {
        const FieldListRow &row = fieldRows[r];
        setCell(FieldList, r, 0, row.position, row.key ? ObjectImage::Key : ObjectImage::Field);
        setCell(FieldList, r, 1, row.name);
        setCell(FieldList, r, 2, row.type);
        setCell(FieldList, r, 3, row.length);
        FieldList->item(r, 3)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setCell(FieldList, r, 4, row.required);
        setCell(FieldList, r, 5, row.constraintText);
        setCell(FieldList, r, 6, row.defaultText);
    }
    FieldList->setUpdatesEnabled(true);
    // The tab has not changed, so no signal comes. On the Data tab this call also opens the table
    // if it is closed.
    pcChange();
}

void Twnd_welk_Table::showCount(int count)
{
    sbPanel0->setText(QStringLiteral("Count: %1").arg(count));
}

void Twnd_welk_Table::showRecordCount()
{
    // During a read the table belongs to the other thread; reopenTable and the search write the
    // count when they finish.
    if (loading())
        return;
    // A row being appended is counted from the moment it shows in the grid.
    showCount(Table.recordCount() + (Table.state() == DatasetState::Insert ? 1 : 0));
}

void Twnd_welk_Table::pcChange()
{
    QWidget *tab = pc->currentWidget();
    if (tab == tsFields) {
        showCount(FieldList->rowCount());
    } else if (tab == tsIndices) {
        showCount(IdxList->rowCount());
    } else if (tab == tsData) {
        if (loading())
            return;
        // A closed table is read on entering the tab. After a stopped or failed read, coming back
        // to the tab tries again.
        if (!Table.active())
            acRefreshExecute();
        else
            showRecordCount();
    }
}

void Twnd_welk_Table::rebuildFooter()
{
    // With a closed or busy table the list stays empty and the type row is cleared.
    QStringList types;
    if (!loading() && Table.active()) {
        for (const FieldDef &field : Table.fields())
            types.append(FieldTypeName(field, true));
    }
    m_footerModel->clear();
    m_footerModel->setColumnCount(int(types.size()));
    m_footerModel->setHorizontalHeaderLabels(types);
    // The new sections have default widths; they take the grid's, which later changes pass on
    // through sectionResized.
    for (int c = 0; c < types.size(); ++c)
        dbgfooter->resizeSection(c, dbg->horizontalHeader()->sectionSize(c));
}

void Twnd_welk_Table::acRefreshExecute()
{
    if (loading())
        return;
    reopenTable({});
}

void Twnd_welk_Table::reopenTable(std::function<void()> then)
{
    // A table that cannot be opened leaves an empty grid; the database's error is shown.
    saveColumns();
    // The widths are saved before the table closes, because saveColumns skips a closed table. For
    // the same reason the second call in readInBackground leaves them as saved here.
    Table.close();
    readInBackground(
        QStringLiteral("Reading the rows..."),
        [this] { Table.open(); },
        [this, then] {
            reloadGrid();
            if (then)
                then();
            // Runs after the caller's step, so a bookmark restored there decides which row is
            // selected. If the read failed, this call does nothing.
            selectCurrentRecord();
            showRecordCount();
        });
}

bool Twnd_welk_Table::loading() const
{
    return m_read && m_read->active();
}

QString Twnd_welk_Table::busyText() const
{
    return m_busyLabel->text();
}

// Runs job with the grid cut off from the table and after once the table may be used again. The
// step after also runs when the job failed or was stopped, so it must cope with a closed table.
void Twnd_welk_Table::readInBackground(const QString &text,
                                       std::function<void()> job,
                                       std::function<void()> after)
{
    Connection *db = sessionConnection();
    if (!db)
        throw LayerError(QStringLiteral("No database is open."));
    // The widths are read from the grid's columns, which are gone once the model is detached.
    saveColumns();
    // A reader is bound to one connection, so a different session connection needs a new one.
    if (!m_read || &m_read->connection() != db)
        m_read = std::make_unique<BackgroundRead>(*db);
    // Detached before the start, so that no repaint can read the table while the job uses it.
    m_model->detach();
    try {
        m_read->start(std::move(job), [this, after](std::exception_ptr error, bool stopped) {
            // Attached first, because the step after reloads the grid and would otherwise find it
            // empty.
            m_model->attach();
            setBusy(false, QString());
            guardedCall(this, after);
            // A stop that comes too late leaves no error and an open table; that read counts as
            // finished and no message is shown.
            if (stopped && (error || !Table.active())) {
                m_busyLabel->setText(QStringLiteral("Stopped: the read was cancelled."));
                return;
            }
            if (error)
                guardedCall(this, [&error] { std::rethrow_exception(error); });
        });
    } catch (...) {
        // Refused before it began (a script holds the connection): the grid shows as it was.
        m_model->attach();
        reloadGrid();
        throw;
    }
    // Reached only when the start succeeded, so a refused read does not leave the window busy.
    setBusy(true, text);
}

void Twnd_welk_Table::setBusy(bool busy, const QString &text)
{
    m_busyLabel->setText(text);
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
    dbg->setEnabled(!busy);
    acStop->setEnabled(busy);
    for (QAction *a : {acRefresh, acRecView, acEmpty, acImport, acExport})
        a->setEnabled(!busy);
    // The record buttons depend on the table's state as well as on the read, so they are worked
    // out there.
    updateCommands();
}

void Twnd_welk_Table::acStopExecute()
{
    if (!loading())
        return;
    // Stopping is only asked for here. This text stays until the read ends and its callback clears
    // or replaces it.
    m_busyLabel->setText(QStringLiteral("Stopping..."));
    m_read->stop();
}

void Twnd_welk_Table::acSetNullExecute()
{
    if (loading() || !Table.canModify())
        return;
    const QModelIndex index = dbg->currentIndex();
    if (!index.isValid())
        return;
    // The open editor gives up its text first; otherwise it could write it over the NULL
    // afterwards. The index is then built anew from row and column, as the handover may have
    // changed the model.
    commitEditor();
    if (m_model->setNull(m_model->index(index.row(), index.column())))
        m_model->refreshValues();
}

void Twnd_welk_Table::saveColumns()
{
    // Only a grid that shows its columns has widths to keep.
    QHeaderView *header = dbg->horizontalHeader();
    // Leaving early keeps the last saved layout, which is what carries the widths across a closed
    // table.
    if (m_model->detached() || !Table.active() || header->count() == 0)
        return;
    m_columns.clear();
    for (int c = 0; c < header->count(); ++c) {
        // Stored under the field name rather than the position, so a column that moves keeps its
        // layout.
        m_columns.append({m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(),
                          {header->sectionSize(c), header->isSectionHidden(c)}});
    }
}

void Twnd_welk_Table::restoreColumns()
{
    // The type row is rebuilt first: the resizing below passes on to its sections, and fittedWidth
    // measures its labels.
    rebuildFooter();
    QHeaderView *header = dbg->horizontalHeader();
    for (int c = 0; c < header->count(); ++c) {
        const QString name = m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        const auto same = std::find_if(m_columns.cbegin(),
                                       m_columns.cend(),
                                       [&](const auto &column) { return column.first == name; });
        if (same != m_columns.cend()) {
            header->resizeSection(c, same->second.width);
            dbg->setColumnHidden(c, same->second.hidden);
            dbgfooter->setSectionHidden(c, same->second.hidden);
        } else {
            // A field not seen before gets a width from its contents. This is the usual case when
            // another table is loaded.
            header->resizeSection(c, fittedWidth(c));
        }
    }
}

void Twnd_welk_Table::reloadGrid()
{
    // A reset of the model gives every column its default width again.
    saveColumns();
    m_model->reload();
    restoreColumns();
}

// Only the first 50 rows are measured, so a large table does not have to fetch all its blocks to
// set its widths.
int Twnd_welk_Table::fittedWidth(int column) const
{
    // The title, the type label and the texts of the first rows, at most 40 characters wide;
    // the type label is never cut.
    constexpr int SampleRows = 50;
    constexpr int MaxCharacters = 40;
    const int margin
        = 2 * dbg->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, dbg) + 8;
    const QFontMetrics metrics = dbg->fontMetrics();
    QFont italic = dbg->font();
    italic.setItalic(true);
    const QFontMetrics nullMetrics(italic);
    int content = dbg->horizontalHeader()->sectionSizeHint(column);
    const int rows = std::min(m_model->rowCount(), SampleRows);
    for (int r = 0; r < rows; ++r) {
        const QModelIndex index = m_model->index(r, column);
        // The text of a NULL cell is empty in the model, so the italic mark for NULL is measured
        // in its place.
        const int width = index.data(TableDataModel::NullRole).toBool()
                              ? nullMetrics.horizontalAdvance(NullCellDelegate::nullText())
                              : metrics.horizontalAdvance(index.data().toString());
        content = std::max(content, width + margin);
    }
    const int limit = metrics.averageCharWidth() * MaxCharacters + margin;
    const int label = column < dbgfooter->count() ? dbgfooter->sectionSizeHint(column) : 0;
    // With an average character of 7 and a margin of 12 the limit is 7 * 40 + 12 = 292. Content of
    // 500 is cut to 292, but a type label of 310 widens the column to 310.
    return std::max(std::min(content, limit), label);
}

// Moves the grid to the table's record; onCurrentRowChanged does the opposite. A record being
// appended sits on the row after the last stored one.
void Twnd_welk_Table::selectCurrentRecord()
{
    if (loading() || !Table.active())
        return;
    int row = Table.recNo() - 1;
    if (Table.state() == DatasetState::Insert)
        row = Table.recordCount();
    if (row < 0 || m_model->columnCount() == 0)
        return;
    // The flag tells onCurrentRowChanged that this move follows the table; without it, the move
    // would be treated as the user leaving a row.
    m_syncing = true;
    // After a reset there is no current cell and the column is -1, so the first column is taken.
    const int column = std::max(0, dbg->currentIndex().column());
    dbg->setCurrentIndex(m_model->index(row, column));
    m_syncing = false;
}

void Twnd_welk_Table::commitEditor()
{
    // An open cell editor hands its text over when it loses the focus.
    if (cellEditorOpen(dbg))
        dbg->setFocus();
}

// Moves only the grid; the table follows through onCurrentRowChanged, which also posts a pending
// edit. A row of -1, as computed for an empty table, is ignored.
void Twnd_welk_Table::goToRow(int row)
{
    if (loading() || !Table.active() || row < 0)
        return;
    commitEditor();
    dbg->setCurrentIndex(m_model->index(row, std::max(0, dbg->currentIndex().column())));
    dbg->scrollTo(dbg->currentIndex());
}

// Follows a move of the grid's current cell to another row. A pending edit is settled first, and
// only when that succeeds does the table go to the new record; otherwise the grid goes back.
void Twnd_welk_Table::onCurrentRowChanged(const QModelIndex &current, const QModelIndex &previous)
{
    if (m_syncing || loading() || !Table.active() || !current.isValid())
        return;
    const bool editing
        = Table.state() == DatasetState::Edit || Table.state() == DatasetState::Insert;
    const int bufferRow
        = Table.state() == DatasetState::Insert ? Table.recordCount() : Table.recNo() - 1;
    // The cursor has come to the row being edited, so nothing has to be settled.
    if (editing && current.row() == bufferRow)
        return;
    if (editing) {
        const bool posted = guardedCall(this, [this] {
            // A row without changes is cancelled, which avoids writing it and drops an untouched
            // new one.
            if (Table.modified())
                Table.post();
            else
                Table.cancel();
        });
        if (!posted) {
            // The row stays in its edit state and keeps the cursor.
            m_syncing = true;
            dbg->setCurrentIndex(previous);
            m_syncing = false;
            return;
        }
        // Kept as numbers because the reload resets the model and ends the life of its indexes.
        const int row = current.row();
        const int column = current.column();
        m_syncing = true;
        reloadGrid();
        m_syncing = false;
        showRecordCount();
        // A row that no longer exists after the reload gives way to the table's own record.
        if (row >= Table.recordCount())
            return selectCurrentRecord();
        m_syncing = true;
        dbg->setCurrentIndex(m_model->index(row, column));
        m_syncing = false;
    }
    // Grid row 0 is record 1. The row of a record being appended has no number yet and is left
    // alone.
    if (current.row() < Table.recordCount())
        guardedCall(this, [&] { Table.setRecNo(current.row() + 1); });
    // The current-record mark leaves one row and appears on another, so the whole row header is
    // redrawn.
    m_model->headerDataChanged(Qt::Vertical, 0, std::max(0, m_model->rowCount() - 1));
}

void Twnd_welk_Table::navInsert()
{
    if (loading())
        return;
    commitEditor();
    Table.append();
    // The appended record is one more row, which needs a full reload; only then can it be
    // selected.
    reloadGrid();
    selectCurrentRecord();
    showRecordCount();
}

void Twnd_welk_Table::navDelete()
{
    if (loading() || !Table.active())
        return;
    // A new record is not stored yet, so it is dropped without a question.
    if (Table.state() != DatasetState::Insert
        && !confirmationBox(this, QStringLiteral("Delete record?")))
        return;
    Table.deleteRecord();
    reloadGrid();
    selectCurrentRecord();
    showRecordCount();
}

void Twnd_welk_Table::navPost()
{
    if (loading())
        return;
    // Handing over the editor's text can itself start the edit, so the state is checked only
    // afterwards. In the other order, text typed into a row not yet in edit state would not be
    // posted.
    commitEditor();
    if (Table.state() != DatasetState::Edit && Table.state() != DatasetState::Insert)
        return;
    Table.post();
    reloadGrid();
    selectCurrentRecord();
    showRecordCount();
}

void Twnd_welk_Table::navCancel()
{
    if (loading())
        return;
    Table.cancel();
    reloadGrid();
    selectCurrentRecord();
    showRecordCount();
}

void Twnd_welk_Table::dbgTitleBtnClick(int column)
{
    if (loading() || !Table.active() || column < 0 || column >= Table.fieldCount())
        return;
    // The first click on a title sets m_sortUp, and each further click on the same title flips it.
    // Going to another title begins with true again.
    if (column != m_sortColumn) {
        m_sortColumn = column;
        m_sortUp = true;
    } else {
        m_sortUp = !m_sortUp;
    }
    dbg->horizontalHeader()->setSortIndicatorShown(true);
    dbg->horizontalHeader()->setSortIndicator(column,
                                              m_sortUp ? Qt::DescendingOrder : Qt::AscendingOrder);
    commitEditor();
    // Built before the sort starts and captured by value, because the field list may not be read
    // here once the table is busy.
    const QString order = titleSortOrder(Table.fields().at(column).name, m_sortUp);
    if (Table.paged()) {
        // A large table is sorted by the database.
        endEdit();
        // A pending edit has been settled by now; the job would otherwise sort a table with a row
        // still in its buffer. If posting throws, the sort is not started.
        readInBackground(
            QStringLiteral("Sorting..."),
            [this, order] { Table.setSort(order); },
            [this] {
                reloadGrid();
                selectCurrentRecord();
            });
        return;
    }
    BusyCursor busy;
    Table.setSort(order);
    reloadGrid();
    selectCurrentRecord();
}

// Settles a pending edit before a job takes over the table. An error from posting goes to the
// caller and keeps the job from starting.
void Twnd_welk_Table::endEdit()
{
    if (Table.state() != DatasetState::Edit && Table.state() != DatasetState::Insert)
        return;
    if (Table.modified())
        Table.post();
    else
        Table.cancel();
    reloadGrid();
    showRecordCount();
}

void Twnd_welk_Table::feEnter()
{
    // The column is remembered when the search field is entered, since the grid's current cell can
    // change while the user types. Without a current cell the earlier choice stays.
    const int column = dbg->currentIndex().column();
    if (column >= 0 && !loading() && Table.active() && column < Table.fieldCount())
        m_searchField = column;
}

void Twnd_welk_Table::applySearch()
{
    m_searchTimer.stop();
    if (loading()) {
        // Applied once the rows are there.
        m_searchTimer.start();
        return;
    }
    if (!Table.active())
        return;
    commitEditor();
    // Both ways of searching end in the same steps. The reload comes first, as a filter changes
    // the number of rows.
    const auto shown = [this] {
        reloadGrid();
        selectCurrentRecord();
        showRecordCount();
    };
    if (Table.paged()) {
        // A large table is searched by the database.
        endEdit();
        // Field and text are copied here, so that the job does not read the line edit from another
        // thread.
        readInBackground(
            QStringLiteral("Searching..."),
            [this, field = m_searchField, text = fe->text()] {
                Table.setPrefixFilter(field, text);
            },
            shown);
        return;
    }
    BusyCursor busy;
    Table.setPrefixFilter(m_searchField, fe->text());
    shown();
}

// Allows the BLOB editor for a cell in a BLOB or memo column, provided the table holds at least
// one stored record.
void Twnd_welk_Table::dbgCellClick(const QModelIndex &index)
{
    const bool blob
        = !loading() && Table.active() && index.isValid() && index.column() < Table.fieldCount()
          && isBlobEditorType(Table.fields().at(index.column()).type) && Table.recordCount() > 0;
    acBLOB->setEnabled(blob);
}

void Twnd_welk_Table::acRecViewExecute()
{
    if (loading())
        return;
    // Text still in the cell editor goes into the record first, so the view shows it.
    commitEditor();
    ShowRecordView(Table, this);
}

void Twnd_welk_Table::acEmptyExecute()
{
    if (loading() || !confirmationBox(this, QStringLiteral("All data will be lost. Continue?")))
        return;
    Connection *db = sessionConnection();
    if (!db)
        return;
    {
        BusyCursor busy;
        ::Query &query = dm_welk_Main->Query;
        // This query belongs to the data module and may hold an earlier statement, so it is closed
        // and its parameters are cleared before the new text is set.
        query.close();
        query.setParams({});
        query.setSql(emptyTableStatement(db->driver(), m_name));
        query.execSql();
    }
    // The statement bypasses the table object, so the rows must be read again.
    acRefreshExecute();
}

void Twnd_welk_Table::acImportExecute()
{
    // The hook may be unset; the command then does nothing.
    if (loading() || !tableWindowHooks().openImport)
        return;
    tableWindowHooks().openImport(
        m_name.schema, m_name.name, primaryKeyText(PrimaryKeyFields), this);
    // The import works from the table's name and not through this window's Table, so the rows are
    // read again afterwards.
    acRefreshExecute();
}

void Twnd_welk_Table::acExportExecute()
{
    Connection *db = sessionConnection();
    if (loading() || !tableWindowHooks().openExport || !db)
        return;
    tableWindowHooks().openExport(
        m_name.schema, m_name.name, ObjectName, selectAllStatement(db->driver(), m_name), this);
}

void Twnd_welk_Table::acBLOBExecute()
{
    if (loading() || !acBLOB->isEnabled() || !tableWindowHooks().openBlobEditor)
        return;
    commitEditor();
    // A pending edit is posted before the bookmark is taken, so the mark is that of a stored
    // record and the editor starts without an open edit.
    if (Table.state() == DatasetState::Edit || Table.state() == DatasetState::Insert)
        Table.post();
    const ::Table::Bookmark mark = Table.bookmark();
    const int field = std::max(0, dbg->currentIndex().column());
    tableWindowHooks().openBlobEditor(Table, field, this);
    // A read may have been started while the editor was open; the table is then left to it.
    if (loading())
        return;
    // The bookmark is applied after the rows are back and before the row is selected, which
    // returns the user to the same record.
    reopenTable([this, mark] {
        if (Table.active() && mark)
            Table.gotoBookmark(mark);
    });
}

void Twnd_welk_Table::chooseColumns()
{
    if (loading() || !Table.active())
        return;
    QDialog dialog(this);
    dialog.setWindowTitle(QStringLiteral("Select columns"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *list = new QListWidget(&dialog);
    // Items are added in field order, so the item's number is also the column's number when the
    // choice is applied below.
    for (int c = 0; c < Table.fieldCount(); ++c) {
        auto *item = new QListWidgetItem(Table.fields().at(c).name, list);
        item->setCheckState(dbg->isColumnHidden(c) ? Qt::Unchecked : Qt::Checked);
    }
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(&dialog);
    QPushButton *ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    layout->addWidget(buttons);
    // The dialog is accepted at the first checked item found. With none checked it warns and stays
    // open.
    connect(ok, &QPushButton::clicked, &dialog, [&] {
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->checkState() == Qt::Checked)
                return dialog.accept();
        }
        warningBox(&dialog, QStringLiteral("At least one column must be visible!"));
    });
    if (dialog.exec() != QDialog::Accepted)
        return;
    for (int i = 0; i < list->count(); ++i) {
        const bool hidden = list->item(i)->checkState() != Qt::Checked;
        // Grid and type row must hide the same columns, or the labels would stand under the wrong
        // ones.
        dbg->setColumnHidden(i, hidden);
        dbgfooter->setSectionHidden(i, hidden);
    }
}

void Twnd_welk_Table::updateCommands()
{
    // False during a read; the tests below begin with it, so they do not touch the table then.
    const bool open = !loading() && Table.active();
    const bool editing
        = open && (Table.state() == DatasetState::Edit || Table.state() == DatasetState::Insert);
    const bool modify = open && Table.canModify();
    const bool any = open && Table.recordCount() > 0;
    for (QAction *a : {dbnFirst, dbnPrior, dbnNext, dbnLast})
        a->setEnabled(any);
    dbnInsert->setEnabled(modify);
    // While the first row of an empty table is being added there are 0 records but an edit is
    // open: Delete is enabled and can drop the new row, while Edit stays disabled.
    dbnDelete->setEnabled(modify && (any || editing));
    dbnEdit->setEnabled(modify && any && !editing);
    dbnPost->setEnabled(editing);
    dbnCancel->setEnabled(editing);
    const QModelIndex current = dbg->currentIndex();
    acSetNull->setEnabled(modify && current.isValid()
                          && (m_model->flags(current) & Qt::ItemIsEditable));
    // This only switches the action off; switching it on is left to a click on a cell.
    if (!open)
        acBLOB->setEnabled(false);
}

bool Twnd_welk_Table::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == fe && event->type() == QEvent::FocusIn)
        feEnter();
    // Opening a cell editor also takes the focus from the grid, so that case is left out; the new
    // row would otherwise vanish as soon as the user began to type.
    if (watched == dbg && event->type() == QEvent::FocusOut && !loading() && Table.active()
        && Table.state() == DatasetState::Insert && !Table.modified() && !cellEditorOpen(dbg)) {
        // A new row left without changes is dropped.
        Table.cancel();
        reloadGrid();
        selectCurrentRecord();
        showRecordCount();
    }
    // Both events are only observed and go on to the base class, so focus handling works as usual.
    return ChildWindow::eventFilter(watched, event);
}
