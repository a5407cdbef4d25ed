/*
 * Drives an SQL editor window: a script page and a result page, the latter with a message list and
 * an Outline under the result buffer. Execute, Execute File and the two rerun commands all end in
 * startRun(), which makes the worker on first use, ties its hooks to this window and starts it;
 * runEnded() takes back what startRun() counted. Other commands mostly act on activeControl(), the
 * control of the page in front. updateCommands() derives the actions' states, and many commands
 * test them again on entry. The count of running scripts, shared between windows through the host,
 * protects the transaction, the timeout and the settings.
 */
#include "scripts/ui/sql_editor_window.h"

#include "common/text_rules.h"
#include "common/ui/error_guard.h"
#include "common/ui/main_images.h"
#include "common/ui/message_boxes.h"
#include "common/ui/sql_lexer.h"
#include "common/ui/text_control.h"
#include "common/ui/theme.h"
#include "common/ui/window_host.h"
#include "common/ui/window_parts.h"
#include "scripts/history_service.h"
#include "scripts/query_history.h"
#include "scripts/run_worker.h"
#include "scripts/script_file.h"
#include "scripts/script_run.h"
#include "scripts/script_splitter.h"
#include "scripts/ui/find_replace_dialog.h"
#include "scripts/ui/outline_model.h"
#include "scripts/ui/result_buffer_page.h"
#include "scripts/ui/text_edit_menu.h"
#include "session/data_module.h"
#include "session/db_error.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// QScintilla counts a line's characters, the splitter UTF-16 units: they differ only after a
// character outside the BMP.
int characterIndex(const QString &line, int utf16Column)
{
    // In a line of "a", one emoji and "b", UTF-16 column 3 lies after the surrogate pair: left(3)
    // holds two code points, so the index is 2. A column past the end gives the length of the
    // whole line.
    return int(QStringView(line).left(utf16Column).toUcs4().size());
}

// The way back from characterIndex(): each step goes over one character, two units for a surrogate
// pair. With "a", an emoji and "b", index 2 moves the column from 0 to 1 to 3. The loop also stops
// when the line ends, so a too large index does no harm.
int utf16Column(const QString &line, int characterIndex)
{
    int column = 0;
    for (int i = 0; i < characterIndex && column < line.size(); ++i)
        column += line.at(column).isHighSurrogate() ? 2 : 1;
    return column;
}

// Runs counted without a main window (a window used on its own).
qint32 &runningWithoutMain()
{
    static qint32 count = 0;
    return count;
}

// The host is looked up at each call, here and in addRunningScripts(). A run's start and end must
// therefore meet the same host, or none both times, for the count to come back to zero.
qint32 runningScripts()
{
    const WindowHost *host = WindowHost::current();
    return host ? host->RunningScripts : runningWithoutMain();
}

// Called with 1 once a run has started and with -1 when it has ended. The database object is told
// as well, apart from the count kept for the windows, and is skipped when there is no session.
void addRunningScripts(int delta)
{
    if (dm_welk_Main)
        dm_welk_Main->Database.addThreadRuns(delta);
    if (WindowHost *host = WindowHost::current())
        host->RunningScripts += delta;
    else
        runningWithoutMain() += delta;
}

// Characters of statement texts an Outline keeps of a script file run for Run from here; past
// them only the failed statements' (the file is not held whole).
constexpr qsizetype FileRunTextBudget = qsizetype(32) << 20;

const QString OpenFilter = QStringLiteral("SQL Scripts (*.sql);;All files (*)");
// The order matters: cmSaveAs() picks the first filter for a script and the second for the result
// buffer by index.
const QStringList SaveFilters = {QStringLiteral("SQL Scripts (*.sql)"),
                                 QStringLiteral("Text files (*.txt)"),
                                 QStringLiteral("All files (*)")};

// The fixed width is the text's width plus 10 pixels of air plus frame and margin on both sides:
// 80 pixels of text with a frame of 1 and a margin of 2 give 80 + 10 + 2 + 4 = 96. It has to be
// called again after each change of the text.
void fitPanel(QLabel *panel)
{
    const int frame = 2 * panel->frameWidth() + panel->margin() * 2;
    panel->setFixedWidth(panel->fontMetrics().horizontalAdvance(panel->text()) + 10 + frame);
}

} // namespace

// The handler is kept by WindowHost, not by a window. acExportExecute() asks for it at each
// export, so it may be set or replaced after editors have been opened.
void Twnd_welk_Query::setExportHandler(ExportHandler handler)
{
    WindowHost::setExportHandler(std::move(handler));
}

// The order of the steps counts. Menus and tool bar are filled with the actions, so those come
// first; the page needs the buffer, list and splitter from createControls(); and pageChanged()
// comes last because its updateCommands() reaches actions, menus and Outline alike.
Twnd_welk_Query::Twnd_welk_Query(QWidget *parent)
    : ChildWindow(parent)
{
    setObjectName(QStringLiteral("wnd_welk_Query"));
    createControls();
    createActions();
    createMenus();
    createToolBar();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ToolBar);
    layout->addWidget(pc, 1);
    layout->addWidget(sb);

    m_page = std::make_unique<ResultBufferPage>(
        Buffer, List, Splitter, [this](const QString &t) { showRunStatus(t); });
    setClientSize(QSize(640, 460));
    pageChanged();
}

Twnd_welk_Query::~Twnd_welk_Query()
{
    // The run refers to the page; it goes first.
    m_worker.reset();
}

void Twnd_welk_Query::createControls()
{
    pc = new QTabWidget(this);
    pc->setObjectName(QStringLiteral("pc"));
    pc->setDocumentMode(false);
    // The text control of the page keeps the focus; F12 and clicks switch pages.
    pc->tabBar()->setFocusPolicy(Qt::NoFocus);
    pc->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab:selected { font-weight: bold; }"));

    tsEditor = new QWidget;
    tsEditor->setObjectName(QStringLiteral("tsEditor"));
    Editor = new TextControl(tsEditor);
    Editor->setObjectName(QStringLiteral("Editor"));
    Editor->setupEditing(10, 4);
    Editor->setLexer(new SqlLexer(TextControl::fixedFont(10), Editor));
    Editor->remapKeys();
    auto *editorLayout = new QVBoxLayout(tsEditor);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    editorLayout->addWidget(Editor);

    tsResult = new QWidget;
    tsResult->setObjectName(QStringLiteral("tsResult"));
    Splitter = new QSplitter(Qt::Vertical, tsResult);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    Splitter->setChildrenCollapsible(false);
    Buffer = new TextControl(Splitter);
    Buffer->setObjectName(QStringLiteral("Buffer"));
    Buffer->setupEditing(9, 6);
    Buffer->remapKeys();
    Buffer->setTabTakesText(false);
    {
        // The info-tip colours; under a dark palette its base tinted with them.
        const QPalette palette = QGuiApplication::palette();
        const QColor paper
            = themedBackground(QToolTip::palette().color(QPalette::ToolTipBase), palette);
        Buffer->setPaper(paper);
        Buffer->setColor(
            editorText(QToolTip::palette().color(QPalette::ToolTipText), paper, palette));
    }
    Buffer->setMarginType(1, QsciScintilla::SymbolMargin);
    // Only the two marks the page sets are drawn in this margin: the mask has bits 10 and 11 set,
    // 1024 + 2048 = 3072. A new kind of mark needs its bit added here to show up.
    Buffer->setMarginWidth(1, 18);
    Buffer->setMarginMarkerMask(
        1, (1 << ResultBufferPage::StatementMark) | (1 << ResultBufferPage::ErrorMark));
    // Message list and Outline stand side by side in a splitter of their own, so the vertical one
    // has just two parts: the buffer and this pair.
    ListSplitter = new QSplitter(Qt::Horizontal, Splitter);
    ListSplitter->setObjectName(QStringLiteral("ListSplitter"));
    ListSplitter->setChildrenCollapsible(false);
    List = new QTreeWidget(ListSplitter);
    List->setObjectName(QStringLiteral("List"));
    List->setColumnCount(4);
    // Five labels raise the column count to five. The last column carries the 1-based buffer line
    // that listDblClick() reads back, and is hidden from the user.
    List->setHeaderLabels({QStringLiteral("#"),
                           QStringLiteral("Line"),
                           QStringLiteral("Message"),
                           QStringLiteral("Statement"),
                           QStringLiteral("Buffer line")});
    List->setColumnHidden(ResultBufferPage::LineColumn, true);
    List->setRootIsDecorated(false);
    List->setUniformRowHeights(true);
    List->setAllColumnsShowFocus(true);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    List->setColumnWidth(ResultBufferPage::NumberColumn, 60);
    List->setColumnWidth(ResultBufferPage::ScriptLineColumn, 60);
    List->setColumnWidth(ResultBufferPage::MessageColumn, 320);
    List->header()->setStretchLastSection(true);
    List->hide();
    m_outline = new OutlineModel(this);
    Outline = new QTreeView(ListSplitter);
    Outline->setObjectName(QStringLiteral("Outline"));
    Outline->setModel(m_outline);
    Outline->setRootIsDecorated(false);
    Outline->setUniformRowHeights(true);
    Outline->setAllColumnsShowFocus(true);
    Outline->setSelectionMode(QAbstractItemView::SingleSelection);
    Outline->setSelectionBehavior(QAbstractItemView::SelectRows);
    Outline->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Outline->setColumnWidth(OutlineModel::NumberColumn, 50);
    Outline->setColumnWidth(OutlineModel::StatementColumn, 260);
    Outline->setColumnWidth(OutlineModel::LineColumn, 50);
    Outline->setColumnWidth(OutlineModel::StatusColumn, 70);
    Outline->setColumnWidth(OutlineModel::RowsColumn, 70);
    Outline->setContextMenuPolicy(Qt::CustomContextMenu);
    ListSplitter->addWidget(List);
    ListSplitter->addWidget(Outline);
    // Hidden until the first run, as the message list until an error.
    ListSplitter->hide();
    Splitter->addWidget(Buffer);
    Splitter->addWidget(ListSplitter);
    // Height gained or lost on resizing goes to the buffer; the lists below keep theirs.
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 0);
    auto *resultLayout = new QVBoxLayout(tsResult);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    resultLayout->addWidget(Splitter);

    const ImageList &images = toolbarImages();
    pc->addTab(tsEditor, images.icon(ToolbarImage::Settings), QStringLiteral(" Script Editor "));
    pc->addTab(tsResult, images.icon(ToolbarImage::Properties), QStringLiteral(" Result Buffer "));
    pc->setCurrentIndex(0);

    sb = new QStatusBar(this);
    sb->setObjectName(QStringLiteral("sb"));
    sb->setSizeGripEnabled(false);
    m_caretPanel = statusPanel(sb);
    m_statusPanel = statusPanel(sb);
    sb->addWidget(m_caretPanel);
    sb->addWidget(m_statusPanel, 1);

    rd = new FindReplaceDialog(this);
    connect(rd, &FindReplaceDialog::findRequested, this, guarded(this, [this] { dialogFind(); }));
    connect(rd, &FindReplaceDialog::replaceRequested, this, [this](bool all) {
        guardedCall(this, [this, all] { dialogReplace(all); });
    });

    // Connected only now that both pages are in: adding the first tab already emits
    // currentChanged, and pageChanged() would then touch actions that createActions() has yet to
    // make.
    connect(pc, &QTabWidget::currentChanged, this, [this] { pageChanged(); });
    for (TextControl *control : {Editor, Buffer}) {
        // The status line shows one caret, that of the page in front, so signals of the other
        // control are dropped. Nothing is lost by it: pageChanged() refreshes line and commands
        // when the user switches.
        const auto changed = [this, control] {
            if (control != activeControl())
                return;
            refreshStatusLine();
            if (control == Buffer)
                updateCommands();
        };
        connect(control, &QsciScintilla::cursorPositionChanged, this, changed);
        connect(control, &QsciScintilla::selectionChanged, this, changed);
        connect(control, &QsciScintilla::textChanged, this, changed);
        control->setContextMenuPolicy(Qt::CustomContextMenu);
        // PopupMenu does not exist yet at this point. The lambda reads the member when a click
        // asks for the menu, by which time createMenus() has run.
        connect(
            control,
            &QWidget::customContextMenuRequested,
            this,
            [this, control](const QPoint &pos) { PopupMenu->popup(control->mapToGlobal(pos)); });
    }
    // A double click goes to the error heading; with Ctrl, to the statement in the script.
    connect(List, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        // The modifier is taken at the moment of the double click, before any handler runs that
        // might let time pass.
        const bool toScript = QGuiApplication::keyboardModifiers() & Qt::ControlModifier;
        guardedCall(this, [this, item, toScript] {
            if (toScript)
                showInScript(item);
            else
                listDblClick(item);
        });
    });
    ListMenu = new QMenu(this);
    ListMenu->setObjectName(QStringLiteral("ListMenu"));
    acGoToHeading = ListMenu->addAction(QStringLiteral("&Go to Result"));
    acShowInScript = ListMenu->addAction(QStringLiteral("Show in &script"));
    connect(acGoToHeading, &QAction::triggered, this, guarded(this, [this] {
                listDblClick(List->currentItem());
            }));
    connect(acShowInScript, &QAction::triggered, this, guarded(this, [this] {
                showInScript(List->currentItem());
            }));
    List->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(List, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QTreeWidgetItem *item = List->itemAt(pos);
        if (!item)
            return;
        // The row under the mouse has to become the current and selected one first: listDblClick()
        // works from the selection and showInScript() gets the current item.
        List->setCurrentItem(item);
        ListMenu->popup(List->viewport()->mapToGlobal(pos));
    });
    // Mouse and keyboard lead to the same handler. Where a platform activates on a single click
    // both signals may come; the second then just goes to the same line again.
    for (const auto signal : {&QAbstractItemView::clicked, &QAbstractItemView::activated}) {
        connect(Outline, signal, this, [this](const QModelIndex &index) {
            guardedCall(this, [this, &index] { outlineClicked(index); });
        });
    }
    connect(Outline, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // The states of the rerun and Show in script actions depend on the Outline's current row,
        // which can move by keyboard without any refresh, so they are worked out just before the
        // menu opens.
        updateCommands();
        OutlineMenu->popup(Outline->viewport()->mapToGlobal(pos));
    });
}

void Twnd_welk_Query::createActions()
{
    const ImageList &images = toolbarImages();
    // Makes an action and adds it to the window itself. The shortcut's context is this widget with
    // its children, so the same key can serve several editor windows: the one holding the focus
    // answers.
    const auto make = [this, &images](const QString &caption,
                                      const QString &hint,
                                      int image,
                                      const QKeySequence &shortcut) {
        auto *action = new QAction(caption, this);
        action->setToolTip(hint);
        action->setIcon(images.icon(image));
        action->setIconVisibleInMenu(true);
        action->setShortcut(shortcut);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
        return action;
    };
    acOpen = make(QStringLiteral("&Open"), QStringLiteral("Open"), ToolbarImage::Open, {});
    // Ctrl+S saves the script under its name (asking for one the first time); Save As asks.
    acSave = make(QStringLiteral("&Save"),
                  QStringLiteral("Save"),
                  ToolbarImage::Save,
                  QKeySequence(Qt::CTRL | Qt::Key_S));
    acSaveAs = make(QStringLiteral("Save &As..."),
                    QStringLiteral("Save As"),
                    -1,
                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    acFind = make(QStringLiteral("&Find..."),
                  QStringLiteral("Find"),
                  ToolbarImage::Find,
                  QKeySequence(Qt::CTRL | Qt::Key_F));
    acReplace = make(QStringLiteral("&Replace..."),
                     QStringLiteral("Replace"),
                     -1,
                     QKeySequence(Qt::CTRL | Qt::Key_R));
    acFindnext = make(
        QStringLiteral("Find &next"), QStringLiteral("Find next"), -1, QKeySequence(Qt::Key_F3));
    // Ctrl+E appears again in the list of shortcuts set below, because setShortcuts() replaces the
    // one given here.
    acExecute = make(QStringLiteral("E&xecute"),
                     QStringLiteral("Execute"),
                     ToolbarImage::Execute,
                     QKeySequence(Qt::CTRL | Qt::Key_E));
    // The keys other tools run a script with, beside the editor's own.
    acExecute->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_E),
                             QKeySequence(Qt::Key_F5),
                             QKeySequence(Qt::CTRL | Qt::Key_Return),
                             QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    acExecuteFile = make(QStringLiteral("Execute &File..."),
                         QStringLiteral("Execute a script file without loading it"),
                         -1,
                         {});
    acStop = make(QStringLiteral("Sto&p"),
                  QStringLiteral("Stop"),
                  ToolbarImage::Stop,
                  QKeySequence(Qt::Key_Escape));
    acRunFailed = make(QStringLiteral("Run &failed statements again"),
                       QStringLiteral("Run the statements that failed in the last run again"),
                       -1,
                       {});
    acRunFromHere = make(QStringLiteral("Run from &here"),
                         QStringLiteral("Run the last run's statements from this one on"),
                         -1,
                         {});
    acOutlineShowInScript = make(QStringLiteral("Show in &script"),
                                 QStringLiteral("Select the statement in the Script Editor"),
                                 -1,
                                 {});
    acCommit = make(
        QStringLiteral("&Commit"), QStringLiteral("Commit Transaction"), ToolbarImage::Commit, {});
    acRollback = make(QStringLiteral("&Rollback"),
                      QStringLiteral("Rollback Transaction"),
                      ToolbarImage::Rollback,
                      {});
    acExport
        = make(QStringLiteral("&Export..."), QStringLiteral("Export"), ToolbarImage::Export, {});
    acTogglePage = make(QStringLiteral("Switch Page"),
                        QStringLiteral("Switch Page"),
                        -1,
                        QKeySequence(Qt::Key_F12));

    connect(acOpen, &QAction::triggered, this, guarded(this, [this] { cmOpen(); }));
    connect(acSave, &QAction::triggered, this, guarded(this, [this] { cmSave(); }));
    connect(acSaveAs, &QAction::triggered, this, guarded(this, [this] { cmSaveAs(); }));
    connect(acFind, &QAction::triggered, this, guarded(this, [this] { cmFind(); }));
    // Find and Replace open the same dialog; which of the two the user wants comes back through
    // its separate signals.
    connect(acReplace, &QAction::triggered, this, guarded(this, [this] { cmFind(); }));
    connect(acFindnext, &QAction::triggered, this, guarded(this, [this] { cmFindnext(); }));
    connect(acExecute, &QAction::triggered, this, guarded(this, [this] { cmExecute(); }));
    connect(acExecuteFile, &QAction::triggered, this, guarded(this, [this] { cmExecuteFile(); }));
    connect(acStop, &QAction::triggered, this, guarded(this, [this] { cmStop(); }));
    connect(acRunFailed, &QAction::triggered, this, guarded(this, [this] { cmRunFailedAgain(); }));
    connect(acRunFromHere, &QAction::triggered, this, guarded(this, [this] { cmRunFromHere(); }));
    connect(acOutlineShowInScript, &QAction::triggered, this, guarded(this, [this] {
                outlineShowInScript();
            }));
    connect(acCommit, &QAction::triggered, this, guarded(this, [this] { endTransaction(true); }));
    connect(
        acRollback, &QAction::triggered, this, guarded(this, [this] { endTransaction(false); }));
    connect(acExport, &QAction::triggered, this, guarded(this, [this] { acExportExecute(); }));
    connect(acTogglePage, &QAction::triggered, this, guarded(this, [this] {
                setResultPageActive(!resultPageActive());
            }));
}

void Twnd_welk_Query::createMenus()
{
    // The menu gets a function instead of a control, since the page in front, and with it the
    // control to edit, changes during the window's life.
    EditMenu = new TextEditMenu(this, [this] { return activeControl(); });

    OutlineMenu = new QMenu(this);
    OutlineMenu->setObjectName(QStringLiteral("OutlineMenu"));
    OutlineMenu->addAction(acOutlineShowInScript);
    OutlineMenu->addSeparator();
    OutlineMenu->addAction(acRunFromHere);
    OutlineMenu->addAction(acRunFailed);

    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    PopupMenu->addAction(acOpen);
    PopupMenu->addAction(acSave);
    PopupMenu->addAction(acSaveAs);
    PopupMenu->addSeparator();
    PopupMenu->addAction(acExecute);
    PopupMenu->addAction(acExecuteFile);
    PopupMenu->addAction(acStop);
    PopupMenu->addSeparator();
    TransactionMenu = PopupMenu->addMenu(QStringLiteral("&Transaction"));
    TransactionMenu->addAction(acCommit);
    TransactionMenu->addAction(acRollback);
    PopupMenu->addSeparator();
    PopupMenu->addMenu(EditMenu->editMenu());
    PopupMenu->addSeparator();
    PopupMenu->addAction(acFind);
    PopupMenu->addAction(acReplace);
    PopupMenu->addAction(acFindnext);
    PopupMenu->addSeparator();
    PopupMenu->addMenu(EditMenu->selectionMenu());
    PopupMenu->addSeparator();

    SettingsMenu = PopupMenu->addMenu(toolbarImages().icon(ToolbarImage::Settings),
                                      QStringLiteral("Settin&gs"));
    // Each setting is a checkable item that leads to cmSet(), which writes all five options from
    // the check marks, whichever item was clicked.
    const auto setting = [this](const QString &caption) {
        QAction *item = SettingsMenu->addAction(caption);
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, guarded(this, [this] { cmSet(); }));
        return item;
    };
    mmOnlyErrors = setting(QStringLiteral("List only rows with &errors"));
    mmStopOnError = setting(QStringLiteral("&Stop executing on error"));
    SettingsMenu->addSeparator();
    mmClearBuffer = setting(QStringLiteral("&Clear Result Buffer on execution"));
    SettingsMenu->addSeparator();
    mmColumnFormat = setting(QStringLiteral("Column &format"));
    mmExtendBlob = setting(QStringLiteral("Extend &BLOB fields"));

    // The check marks are read from Options at each opening, so they show the values in force now
    // and not those of the last time the menu was used.
    connect(PopupMenu, &QMenu::aboutToShow, this, [this] {
        settingsFromOptions();
        updateCommands();
    });
}

void Twnd_welk_Query::createToolBar()
{
    // The buttons use the same QAction objects as the menus, so enabling or disabling an action in
    // updateCommands() reaches both.
    ToolBar = new QToolBar(this);
    ToolBar->setObjectName(QStringLiteral("ToolBar"));
    ToolBar->setIconSize(QSize(16, 16));
    ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar->addAction(acOpen);
    ToolBar->addAction(acSave);
    ToolBar->addAction(acFind);
    ToolBar->addSeparator();
    ToolBar->addAction(acExecute);
    ToolBar->addAction(acStop);
    ToolBar->addSeparator();
    ToolBar->addAction(acCommit);
    ToolBar->addAction(acRollback);
    ToolBar->addSeparator();
    ToolBar->addAction(acExport);
}

// ---- state ------------------------------------------------------------------------------------

bool Twnd_welk_Query::running() const
{
    // Speaks for this window alone, and is false before the first run, when there is no worker
    // yet. For the connection as a whole ask runningScripts(), which also counts the other
    // windows' runs.
    return m_worker && m_worker->active();
}

TextControl *Twnd_welk_Query::activeControl() const
{
    return resultPageActive() ? Buffer : Editor;
}

bool Twnd_welk_Query::resultPageActive() const
{
    return pc->currentWidget() == tsResult;
}

void Twnd_welk_Query::setResultPageActive(bool active)
{
    pc->setCurrentWidget(active ? tsResult : tsEditor);
}

QString Twnd_welk_Query::runStatusText() const
{
    return m_statusPanel->text();
}

QString Twnd_welk_Query::caretStatusText() const
{
    return m_caretPanel->text();
}

void Twnd_welk_Query::updateCommands()
{
    // Everything here is derived anew from the current state and nothing is remembered, so the
    // method may be called at any time and as often as needed once the constructor's steps are
    // done.
    const bool isRunning = running();
    const bool editorActive = activeControl() == Editor;
    acOpen->setEnabled(editorActive);
    // The script may be saved during a run; the result buffer only afterwards, while it is not
    // being written to.
    acSave->setEnabled(editorActive || !isRunning);
    acSaveAs->setEnabled(acSave->isEnabled());
    acFind->setEnabled(!isRunning);
    acReplace->setEnabled(!isRunning);
    acFindnext->setEnabled(!isRunning);
    // Stands for both conditions, a session and an open connection. The transaction test further
    // down relies on it before it goes through dm_welk_Main.
    const bool connected = dm_welk_Main && dm_welk_Main->Database.connected();
    acExecute->setEnabled(connected && !isRunning);
    acExecuteFile->setEnabled(connected && !isRunning);
    acStop->setEnabled(isRunning);
    acRunFailed->setEnabled(connected && !isRunning && m_outline->outline().failedCount() > 0);
    acRunFromHere->setEnabled(connected && !isRunning && Outline->currentIndex().isValid());
    // A file run's statements are not in the editor.
    const QModelIndex outlined = Outline->currentIndex();
    acOutlineShowInScript->setEnabled(
        m_runFile.isEmpty() && outlined.isValid() && outlined.row() < m_outline->outline().size()
        && m_outline->outline().at(outlined.row()).statement.span.line > 0);
    // While a run uses the connection it is not asked from here, and not ended either.
    const bool inTransaction
        = connected && runningScripts() == 0 && dm_welk_Main->Database.inTransaction();
    acCommit->setEnabled(inTransaction);
    acRollback->setEnabled(inTransaction);
    acExport->setEnabled(true);
    EditMenu->updateStates(false);
    // Settings are locked while any window runs a script, not only this one, which is why the
    // shared count is asked here instead of isRunning.
    SettingsMenu->menuAction()->setEnabled(runningScripts() == 0);
}

void Twnd_welk_Query::openEditor(int number)
{
    // Number 1 is the editor tied to the autosave file: its text is loaded here and autosave()
    // writes it for that number alone. During a run the caption is left to showRunStatus(), which
    // puts the number and the status in it.
    m_number = number;
    if (!running())
        setCaption(QStringLiteral("SQL Editor #%1").arg(number));
    if (number == 1) {
        Editor->setText(loadAutosave(defaultAutosavePath()));
        // Without this, Undo in a freshly opened editor would take away the loaded text.
        Editor->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
    }
    refreshStatusLine();
}

void Twnd_welk_Query::autosave(bool closing)
{
    if (m_number != 1)
        return;
    const QString error = saveAutosave(defaultAutosavePath(), Editor->text());
    // While saving keeps failing, the message comes once and not before each run: three executions
    // in a row with a full disk show one box. Closing shows it in any case, as it is the last
    // chance to rescue the text. A successful save resets the flag, so a later failure is told
    // again.
    if (!error.isEmpty() && (closing || !m_autosaveFailed))
        errorBox(this, error);
    m_autosaveFailed = !error.isEmpty();
}

bool Twnd_welk_Query::mayClose()
{
    // The order matters: a running script forbids closing outright, then the question about an
    // open transaction may still keep the window, and the autosave comes only when closing is
    // certain.
    if (running())
        return false;
    if (dm_welk_Main
        && !endTransactionOnClose(
            dm_welk_Main->Database, *m_page, m_number, [this](const QString &question) {
                return confirmationCancelBox(this, question);
            }))
        return false;
    autosave(true);
    return true;
}

// ---- pages and status -------------------------------------------------------------------------

void Twnd_welk_Query::pageChanged()
{
    TextControl *control = activeControl();
    refreshStatusLine();
    // The tab bar accepts no focus, so the new page's control has to be given it here, or keys
    // would still go to the hidden page.
    control->setFocus();
    updateCommands();
}

void Twnd_welk_Query::showEvent(QShowEvent *event)
{
    ChildWindow::showEvent(event);
    // Placing the window in its frame took the focus away; the frame then gives it to the
    // first focusable child, which is the page control.
    activeControl()->setFocus();
}

void Twnd_welk_Query::refreshStatusLine()
{
    // Set the text first, then fit the panel: the width is measured from the text it holds.
    m_caretPanel->setText(activeControl()->statusText());
    fitPanel(m_caretPanel);
    sb->update();
}

void Twnd_welk_Query::setLastPanel(const QString &text)
{
    m_statusPanel->setText(text);
}

void Twnd_welk_Query::showRunStatus(const QString &text)
{
    // Text and caption are set at each call; only the immediate repaint is limited. The clock is
    // shared by all windows while the time of the last paint is kept per window. After a paint at
    // 100 ms, a status at 110 ms waits for the normal update, and one at 120 ms is painted at
    // once.
    setLastPanel(text);
    setCaption(QStringLiteral("SQL Editor #%1 - [%2]").arg(QString::number(m_number), text));
    // Shown at once, but not more often than the eye can follow.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    if (m_statusPanel->isVisible() && clock.elapsed() - m_lastStatusPaint >= 20) {
        m_lastStatusPaint = clock.elapsed();
        m_statusPanel->repaint();
    }
}

// ---- commands -------------------------------------------------------------------------------

void Twnd_welk_Query::setBusy(bool busy)
{
    // The cursor is held by an optional object, so a second busy call does not stack another
    // override and a single reset ends it. Calling with false when nothing is set does nothing,
    // which lets runEnded() call it without asking.
    if (busy && !m_busyCursor)
        m_busyCursor.emplace(Qt::WaitCursor);
    else if (!busy)
        m_busyCursor.reset();
}

void Twnd_welk_Query::cmExecute()
{
    // An empty script leaves everything as it is. One made only of blanks still switches to the
    // result page but starts no run, and neither the autosave nor the remembered script is
    // touched.
    if (running())
        return;
    const QString script = chooseScript(Editor->selectedText(), Editor->text());
    if (script.isEmpty())
        return;
    setResultPageActive(true);
    if (isBlank(script))
        return;
    // Stored before the first statement goes out, so the text is on disk whatever the run leads
    // to.
    autosave(false);
    if (!dm_welk_Main)
        throw LayerError(QStringLiteral("No database session."));

    // An empty name means the editor was run. The whole text is remembered even if just a
    // selection is executed, so a later edit anywhere in it counts as a change.
    rememberScript(QString());
    // The script is in memory anyway.
    m_outline->setTextBudget(RunOutline::NoLimit);
    // The Outline names the editor's lines, also for a selection; so do the messages.
    m_outlineOrigin = ScriptSpan();
    ScriptSpan origin;
    if (!isBlank(Editor->selectedText())) {
        int line = 0;
        int index = 0;
        int endLine = 0;
        int endIndex = 0;
        Editor->getSelection(&line, &index, &endLine, &endIndex);
        origin = ScriptSpan{line + 1, utf16Column(Editor->text(line), index), 0, 0};
        m_outlineOrigin = origin;
    }
    startRun([&script,
              origin](RunWorker &worker, const RunOptions &options, RunWorker::Finished finished) {
        // The options come in as const, so the origin goes into a copy. It serves the messages;
        // the Outline's entries are shifted by the hooks in startRun() using m_outlineOrigin, and
        // the two have to agree.
        RunOptions placed = options;
        placed.origin = origin;
        worker.start(script, placed, std::move(finished));
    });
}

void Twnd_welk_Query::cmExecuteFile()
{
    // The action's state is tested as well, because it includes the open connection that running()
    // knows nothing of.
    if (running() || !acExecuteFile->isEnabled())
        return;
    const QString path
        = QFileDialog::getOpenFileName(this, QStringLiteral("Execute File"), QString(), OpenFilter);
    if (!path.isEmpty())
        executeFile(path);
}

void Twnd_welk_Query::executeFile(const QString &path)
{
    if (running())
        return;
    if (!dm_welk_Main)
        throw LayerError(QStringLiteral("No database session."));
    setResultPageActive(true);
    setLastPanel(path);
    rememberScript(path);
    // The budget is 32 * 1048576 = 33554432 characters. It makes the difference to cmExecute(),
    // which sets no limit, and stays in force for later reruns because rerun() does not change it.
    m_outline->setTextBudget(FileRunTextBudget);
    // A file is run from its first line, so an origin left by an earlier selection must not shift
    // its statements.
    m_outlineOrigin = ScriptSpan();
    startRun([&path](RunWorker &worker, const RunOptions &options, RunWorker::Finished finished) {
        worker.startFile(path, options, std::move(finished));
    });
}

// The common start of all runs; the callers differ only in the function they pass. That function
// is called before startRun() returns, so it may hold references to the caller's local variables.
// Callers must have made sure that dm_welk_Main exists and that no run of this window is active.
void Twnd_welk_Query::startRun(
    const std::function<void(RunWorker &, const RunOptions &, RunWorker::Finished)> &start)
{
    // The worker and its hooks are made once and kept for later runs. What may differ from run to
    // run therefore goes in as an argument, such as the options, or is read through a member at
    // the time, such as m_outlineOrigin.
    if (!m_worker) {
        // The history is written on a thread of its own: its failure is shown from the window
        // thread, once until a write succeeds again.
        programHistory().setWriteFailureHandler([](const QString &message) {
            // The call is queued on the application object and carries a copy of the message, no
            // pointer to this window: the editor that set the handler may be closed by the time a
            // write fails.
            QMetaObject::invokeMethod(
                qApp,
                [message] { errorBox(QApplication::activeWindow(), message); },
                Qt::QueuedConnection);
        });
        RunWorker::Hooks hooks;
        // The connection's description is asked for at each statement, since the worker lives on
        // while the session may change between runs.
        hooks.history = [](const QString &sql, qint64 rows, qint64 ms) {
            programHistory().add(
                sql, rows, ms, dm_welk_Main ? dm_welk_Main->ConnectionDescription : QString());
        };
        hooks.busy = [this](bool busy) {
            setBusy(busy);
        };
        // Spans arrive counted from the start of the text that was run. They are moved by the
        // origin in a copy, so the Outline holds places in the editor for a selection too; notRun
        // entries get the same treatment, or their rows would point elsewhere than those of
        // executed statements.
        hooks.statementStarted = [this](const SqlStatement &statement, qint64 bufferLine) {
            SqlStatement shown = statement;
            shown.span = statement.span.within(m_outlineOrigin);
            m_outline->started(shown, bufferLine);
        };
        hooks.statementEnded = [this](const StatementOutcome &outcome) {
            m_outline->ended(outcome);
        };
        hooks.statementNotRun = [this](const SqlStatement &statement) {
            SqlStatement shown = statement;
            shown.span = statement.span.within(m_outlineOrigin);
            m_outline->notRun(shown);
        };
        m_worker = std::make_unique<RunWorker>(dm_welk_Main->Database, *m_page, hooks);
    }
    // The command timeout goes to the connection only while no run uses it.
    if (runningScripts() == 0)
        dm_welk_Main->Database.setCommandTimeout(Options.CommandTimeout);
    // The line count the run goes on from: the user may have edited the buffer.
    m_page->flush();
    // Comes after the flush: the count is taken from the control, so lines still held back by the
    // page would be missing from it, and the buffer lines noted for the coming statements would be
    // too small.
    m_page->resync();
    // The rerun commands have already taken their statements out of the Outline into a vector of
    // their own, so emptying it here does not take them away.
    m_outline->clear();
    showOutline();
    start(*m_worker, RunOptions::fromSession(Options), [this](std::exception_ptr error) {
        runEnded(std::move(error));
    });
    // Counted only when start has returned. If it throws, no run has been added and nothing needs
    // to be taken back; otherwise runEnded() takes off exactly this one.
    addRunningScripts(1);
    // Execute turns off and Stop on at once.
    if (WindowHost *host = WindowHost::current())
        host->idleUpdate();
    else
        updateCommands();
}

void Twnd_welk_Query::runEnded(std::exception_ptr error)
{
    // The count goes down before the commands are refreshed, as Commit, Rollback and the settings
    // depend on it. The run's error is rethrown near the end, inside guardedCall(), when count,
    // cursor, Outline and history are already settled.
    addRunningScripts(-1);
    setBusy(false);
    m_outline->finish();
    flushProgramHistory();
    if (WindowHost *host = WindowHost::current())
        host->idleUpdate();
    else
        updateCommands();
    if (error)
        guardedCall(this, [&error] { std::rethrow_exception(error); });
    Q_EMIT runFinished();
}

void Twnd_welk_Query::cmStop()
{
    if (!running())
        return;
    // This only asks for the stop. Count, cursor and commands are put right in runEnded(), when
    // the run has really come to its end, so a statement that cannot be cancelled leaves Stop
    // enabled until then.
    if (m_worker->stop() == ScriptRun::StopResult::CannotCancel)
        showRunStatus(QStringLiteral("The statement cannot be cancelled: waiting for it to end."));
}

void Twnd_welk_Query::cmOpen()
{
    // Opening replaces the script, so it is refused while the result page is in front.
    if (activeControl() != Editor)
        return;
    QFileDialog od(this, QStringLiteral("Open"), QString(), OpenFilter);
    od.setObjectName(QStringLiteral("od"));
    od.setAcceptMode(QFileDialog::AcceptOpen);
    od.setFileMode(QFileDialog::ExistingFile);
    od.setDefaultSuffix(QStringLiteral("sql"));
    if (od.exec() != QDialog::Accepted || od.selectedFiles().isEmpty())
        return;
    openFile(od.selectedFiles().constFirst());
}

bool Twnd_welk_Query::isEmptyAndUnnamed() const
{
    // Both conditions are needed: an empty file that was opened has a name, and the window then
    // belongs to that file.
    return m_saveName.isEmpty() && Editor->length() == 0;
}

void Twnd_welk_Query::openFile(const QString &path)
{
    // The file is read before anything is changed: if that throws, the editor keeps its text, its
    // undo steps and its name.
    const QString text = readScriptFile(path);
    Editor->setText(text);
    // Undo must not lead back into the text of the script that was open before, which could then
    // be saved under the new name.
    Editor->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
    setLastPanel(path);
    m_saveName = path;
}

void Twnd_welk_Query::cmSave()
{
    if (!acSave->isEnabled())
        return;
    // The remembered name is the script's. From the result page the user is therefore asked each
    // time, so the output cannot land on the script's file.
    if (activeControl() == Editor && !m_saveName.isEmpty())
        saveFile(m_saveName);
    else
        cmSaveAs();
}

void Twnd_welk_Query::cmSaveAs()
{
    if (!acSaveAs->isEnabled())
        return;
    QFileDialog sd(this, QStringLiteral("Save As"), QString());
    sd.setObjectName(QStringLiteral("sd"));
    sd.setAcceptMode(QFileDialog::AcceptSave);
    sd.setFileMode(QFileDialog::AnyFile);
    sd.setNameFilters(SaveFilters);
    // The script page offers SQL scripts first, the result page text files.
    const bool script = activeControl() == Editor;
    sd.selectNameFilter(SaveFilters.at(script ? 0 : 1));
    sd.setDefaultSuffix(script ? QStringLiteral("sql") : QStringLiteral("txt"));
    if (script && !m_saveName.isEmpty())
        sd.selectFile(m_saveName);
    if (sd.exec() != QDialog::Accepted || sd.selectedFiles().isEmpty())
        return;
    saveFile(sd.selectedFiles().constFirst());
}

void Twnd_welk_Query::saveFile(const QString &path)
{
    // The page hands lines over in blocks; without the flush the last ones might not be in the
    // control yet and would be missing from the file.
    if (activeControl() == Buffer)
        m_page->flush();
    // A write that throws leaves the method here, so the script keeps its former name and the next
    // Save does not go to the file that failed.
    writeScriptFile(path, activeControl()->text());
    // The script's own name: a saved result buffer does not become the script's file.
    if (activeControl() == Editor)
        m_saveName = path;
}

void Twnd_welk_Query::cmFind()
{
    if (!acFind->isEnabled())
        return;
    // The word at the caret of the page in front becomes the text to look for.
    rd->setFindText(activeControl()->wordAtCaret());
    rd->showDialog();
}

void Twnd_welk_Query::cmFindnext()
{
    if (!acFindnext->isEnabled())
        return;
    // Uses the dialog's last options but searches downwards even if the dialog was set to go up.
    // The direction is written back to the dialog, so it stays changed there.
    rd->setSearchDown(true);
    dialogFind();
    activeControl()->setFocus();
}

void Twnd_welk_Query::dialogFind()
{
    if (!activeControl()->find(rd->options()))
        informationBox(this, QStringLiteral("Text not found"));
}

void Twnd_welk_Query::dialogReplace(bool all)
{
    // The result is the number of replacements, so zero means that nothing matched, for one
    // replacement as well as for all.
    if (activeControl()->replace(rd->options(), rd->replaceText(), all) == 0)
        informationBox(this, QStringLiteral("Text not found"));
}

void Twnd_welk_Query::settingsFromOptions()
{
    // The counterpart of cmSet(); a new setting has to be added to both. FormatType is compared
    // with 1 and not with 0, so another value leaves the column format unchecked.
    mmOnlyErrors->setChecked(Options.OnlyErrors != 0);
    mmStopOnError->setChecked(Options.StopOnError != 0);
    mmClearBuffer->setChecked(Options.ClearBuffer != 0);
    mmColumnFormat->setChecked(Options.FormatType == 1);
    mmExtendBlob->setChecked(Options.ExtendBLOB != 0);
}

void Twnd_welk_Query::cmSet()
{
    // By the time this is called Qt has already turned the clicked item's check mark. If a run
    // began while the menu was open, the marks are put back from Options and no option changes
    // under the run.
    if (runningScripts() > 0) {
        settingsFromOptions();
        return;
    }
    Options.OnlyErrors = mmOnlyErrors->isChecked() ? 1 : 0;
    Options.StopOnError = mmStopOnError->isChecked() ? 1 : 0;
    Options.ClearBuffer = mmClearBuffer->isChecked() ? 1 : 0;
    Options.FormatType = mmColumnFormat->isChecked() ? 1 : 0;
    Options.ExtendBLOB = mmExtendBlob->isChecked() ? 1 : 0;
}

void Twnd_welk_Query::acExportExecute()
{
    // Typing over a selection leaves the editor saying it has one, of no text: the caret's
    // line is meant then.
    QString text = Editor->hasSelectedText() ? Editor->selectedText() : QString();
    // Without selected text the line with the caret is taken. The control returns it with its line
    // end, so "SELECT 1" followed by CR and LF loses both characters; a last line without an end
    // stays as it is.
    if (text.isEmpty()) {
        int line = 0;
        int index = 0;
        Editor->getCursorPosition(&line, &index);
        text = Editor->text(line);
        while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
            text.chop(1);
    }
    if (isBlank(text))
        return;
    // With no handler set, the command ends here without a word.
    if (const ExportHandler &handler = WindowHost::exportHandler())
        handler(this, QStringLiteral("SQLEditor #%1").arg(m_number), text);
}

void Twnd_welk_Query::endTransaction(bool commit)
{
    // A run uses the connection: its transaction is not ended under it.
    if (!dm_welk_Main || runningScripts() > 0)
        return;
    // The outcome is reported through the page, so that is brought to the front before the
    // transaction is ended.
    setResultPageActive(true);
    if (commit)
        commitTransaction(dm_welk_Main->Database, *m_page);
    else
        rollbackTransaction(dm_welk_Main->Database, *m_page);
}

void Twnd_welk_Query::showInScript(QTreeWidgetItem *item)
{
    // The menu passes the list's current item, which is null when there is none.
    if (item)
        selectInScript(ResultBufferPage::entrySpan(item));
}

void Twnd_welk_Query::outlineShowInScript()
{
    const QModelIndex current = Outline->currentIndex();
    // The same conditions as for the action's state, tested again. After a file run the lines
    // belong to that file, and selecting them in the editor would mark unrelated text.
    if (!m_runFile.isEmpty() || !current.isValid() || current.row() >= m_outline->outline().size())
        return;
    selectInScript(m_outline->outline().at(current.row()).statement.span);
}

void Twnd_welk_Query::selectInScript(const ScriptSpan &span)
{
    // The script may have become shorter since the run. A statement starting past the last line is
    // not shown at all; one that merely ends past it is selected up to the last line.
    if (span.line < 1 || span.line > Editor->lines())
        return;
    const int fromLine = span.line - 1;
    const int toLine = qMin(span.endLine, Editor->lines()) - 1;
    setResultPageActive(false);
    Editor->setSelection(fromLine,
                         characterIndex(Editor->text(fromLine), span.column),
                         toLine,
                         characterIndex(Editor->text(toLine), span.endColumn));
    // The selection leaves the caret at its end, so for a long statement the first line is brought
    // into view explicitly.
    Editor->ensureLineVisible(fromLine);
    Editor->setFocus();
}

void Twnd_welk_Query::listDblClick(QTreeWidgetItem *item)
{
    Q_UNUSED(item)
    const QList<QTreeWidgetItem *> selected = List->selectedItems();
    // The row comes from the selection, not from the argument. In single selection mode a double
    // click, like the context menu, has selected its row before this is called.
    if (selected.isEmpty())
        return;
    bool ok = false;
    // The hidden column holds the line as text, counted from 1. Text that is no number and values
    // below 1 are refused, as the control would get a negative line after the subtraction.
    const int line = selected.constFirst()->text(ResultBufferPage::LineColumn).toInt(&ok);
    if (!ok || line < 1)
        return;
    // The entry's line may still be among those collected by the page; the caret can only go there
    // once the control has it.
    m_page->flush();
    Buffer->setCursorPosition(line - 1, 0);
    Buffer->ensureLineVisible(line - 1);
    Buffer->setFocus();
}

void Twnd_welk_Query::showOutline()
{
    // isHidden() is true only after an explicit hide, so this also works while the result page is
    // behind the other one, where isVisible() would be false. After the first time the sizes are
    // left as the user set them.
    if (!ListSplitter->isHidden())
        return;
    ListSplitter->show();
    // A quarter of the page, as the message list takes when it first shows.
    const int height = qMax(400, Splitter->height());
    // With a height of 600 the buffer gets 450 and the lists 150. Before the page has been laid
    // out its height may be small, so at least 400 is assumed, giving 300 and 100.
    Splitter->setSizes({height - qMax(80, height / 4), qMax(80, height / 4)});
}

void Twnd_welk_Query::outlineClicked(const QModelIndex &index)
{
    // The row is checked against the outline's own size, because the entry is read from there and
    // not from the view's model.
    if (!index.isValid() || index.row() >= m_outline->outline().size())
        return;
    const qint64 line = m_outline->outline().at(index.row()).bufferLine;
    // Comes before the test of the line: a statement without a place in the buffer can still be
    // chosen for Run from here.
    updateCommands();
    if (line < 1)
        return;
    m_page->flush();
    Buffer->setCursorPosition(int(line - 1), 0);
    // Bringing the line into view may leave it anywhere on the page, so the first visible line is
    // set afterwards. That message counts display lines, which differ from document lines where
    // text is wrapped or folded, hence the conversion.
    Buffer->ensureLineVisible(int(line - 1));
    // The output's first line at the top, where it is read from.
    Buffer->SendScintilla(QsciScintillaBase::SCI_SETFIRSTVISIBLELINE,
                          Buffer->SendScintilla(QsciScintillaBase::SCI_VISIBLEFROMDOCLINE,
                                                static_cast<unsigned long>(line - 1)));
}

void Twnd_welk_Query::rememberScript(const QString &file)
{
    // Either the editor's text or the file's time and size is kept, and the other side is cleared.
    // An empty m_runFile is what tells later code that the editor was run.
    m_runFile = file;
    m_runText = file.isEmpty() ? Editor->text() : QString();
    const QFileInfo info(file);
    m_runFileTime = file.isEmpty() ? QDateTime() : info.lastModified();
    m_runFileSize = file.isEmpty() ? -1 : info.size();
}

bool Twnd_welk_Query::scriptChangedSinceRun() const
{
    // The text itself is compared, so an edit that was taken back does not count as a change. For
    // a file, only existence, time and size are looked at; it is not read again.
    if (m_runFile.isEmpty())
        return Editor->text() != m_runText;
    const QFileInfo info(m_runFile);
    return !info.exists() || info.lastModified() != m_runFileTime || info.size() != m_runFileSize;
}

void Twnd_welk_Query::cmRunFailedAgain()
{
    if (running())
        return;
    // No test for missing texts is needed as in cmRunFromHere(): the texts of failed statements
    // are kept even past the budget.
    std::vector<SqlStatement> statements = m_outline->outline().failedStatements();
    if (!statements.empty())
        rerun(std::move(statements));
}

void Twnd_welk_Query::cmRunFromHere()
{
    if (running())
        return;
    const QModelIndex current = Outline->currentIndex();
    if (!current.isValid() || current.row() >= m_outline->outline().size())
        return;
    std::vector<SqlStatement> statements = m_outline->outline().statementsFrom(current.row());
    // One statement without text is enough to refuse the whole rerun. Leaving it out would run the
    // later ones without what it was to do, such as creating a table they fill.
    for (const SqlStatement &statement : statements) {
        if (statement.text.isEmpty()) {
            warningBox(this,
                       QStringLiteral("The statements of this script file from here on were not "
                                      "kept: run the file again with Execute File."));
            return;
        }
    }
    rerun(std::move(statements));
}

// Runs statements of the last run without splitting the script again. rememberScript() is not
// called, so after several reruns the comparison is still with the script the statements came
// from.
void Twnd_welk_Query::rerun(std::vector<SqlStatement> statements)
{
    if (!dm_welk_Main)
        throw LayerError(QStringLiteral("No database session."));
    // The connection may have been closed since the commands were last refreshed; then nothing is
    // asked or changed.
    if (!dm_welk_Main->Database.connected())
        return;
    if (scriptChangedSinceRun()
        && !confirmationBox(this,
                            QStringLiteral("The script has changed since the last run. Run the "
                                           "statements as that run split them?")))
        return;
    setResultPageActive(true);
    // The statements keep the places the Outline showed.
    m_outlineOrigin = ScriptSpan();
    // The vector is moved on to the worker and is empty afterwards. That is fine because
    // startRun() calls this function once and does so while the parameter still exists.
    startRun(
        [&statements](RunWorker &worker, const RunOptions &options, RunWorker::Finished finished) {
            worker.startStatements(std::move(statements), options, std::move(finished));
        });
}
