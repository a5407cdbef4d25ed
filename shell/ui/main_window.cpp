/*
 * Builds the main window and coordinates what happens in it: commands, menus, status panels, a
 * side panel for the explorer and an MDI area with the child windows. Child windows come from
 * factories looked up by class name, and much of the database and settings work is delegated to
 * optional hooks. Each child sits in its own QMdiSubWindow frame; childWindows lists the ones not
 * hidden, most recent first, and searching, arranging, updating and closing start from that list.
 * Idle updates enable or grey out the commands, and database commands are refused while a run uses
 * the connection.
 */
#include "shell/ui/main_window.h"

#include "common/ui/child_window.h"
#include "common/ui/error_guard.h"
#include "common/ui/explorer_frame.h"
#include "common/ui/main_images.h"
#include "common/ui/message_boxes.h"
#include "session/data_module.h"
#include "shell/main_window_rules.h"
#include "shell/ui/about_box.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

// Set by the constructor and cleared by the destructor of the window it points to, so code that
// may run outside that span has to check for null.
Twnd_welk_Main *wnd_welk_Main = nullptr;

namespace {

// Menu texts treat '&' as the mnemonic mark; captions from data show it as it is.
QString menuText(const QString &caption)
{
    // "R&D" becomes "R&&D", which a menu shows as "R&D" again; unescaped, the D would turn into a
    // mnemonic.
    QString text = caption;
    return text.replace(u'&', QLatin1String("&&"));
}

} // namespace

// One set of hooks serves the whole program. It is created on first use, so hooks can be
// registered before a window exists. A hook may be empty, which is why it is tested before it is
// called.
MainWindowHooks &Twnd_welk_Main::hooks()
{
    static MainWindowHooks instance;
    return instance;
}

Twnd_welk_Main::Twnd_welk_Main(QWidget *parent)
    : QMainWindow(parent)
{
    // The image lists come first because createActions already takes its icons from ToolbarImages.
    ToolbarImages = makeToolbarImages();
    ilWin = makeWindowImages();
    ilObjects = makeObjectImages();
    wnd_welk_Main = this;
    setObjectName(QStringLiteral("wnd_welk_Main"));
    setWindowIcon(applicationIcon());
    setCaption(QLatin1String(StartTitle));

    createActions();
    createMenus();
    createToolBar();
    createCentralArea();
    createStatusBar();
    resize(1000, 700);

    EditorCount = 0;
    RunningScripts = 0;
    // Runs after createMenus, so the hook can call addRecentItem, which needs the File menu.
    if (hooks().loadRecent)
        guardedCall(this, [this] { hooks().loadRecent(*this); });

    // Idle moments: the event loop is about to wait for more events.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance()) {
        m_idleConnection = connect(
            dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &Twnd_welk_Main::idleUpdate);
    }
    // Brings the commands into their right state at once instead of at the first idle moment.
    idleUpdate();
}

Twnd_welk_Main::~Twnd_welk_Main()
{
    // Must come first: an idle update during destruction would go through child windows that are
    // being deleted.
    disconnect(m_idleConnection);
    // The children go before the main window's members they may still reach.
    const QList<QMdiSubWindow *> frames = m_mdiArea->subWindowList();
    // The list is a copy, so frames can leave the MDI area while the loop runs. Deleting a frame
    // deletes the child window inside it.
    for (QMdiSubWindow *frame : frames)
        delete frame;
    delete m_explorer.data();
    // A window constructed later may have taken over the global pointer; then it is left alone.
    if (wnd_welk_Main == this)
        wnd_welk_Main = nullptr;
}

void Twnd_welk_Main::createActions()
{
    const auto make = [this](const QString &caption, const QString &hint, int image) {
        auto *action = new QAction(caption, this);
        action->setToolTip(hint);
        action->setIcon(ToolbarImages.icon(image));
        action->setIconVisibleInMenu(true);
        return action;
    };

    acOpenDB = make(QStringLiteral("&Open..."), QStringLiteral("Open"), ToolbarImage::Open);
    // The part of the hint after the bar is the long form shown in the status bar.
    acOpenDB->setStatusTip(QStringLiteral("Opens an existing database"));
    acOpenDB->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    acCloseDB = make(QStringLiteral("&Close"), QStringLiteral("Close"), -1);
    acProps = make(
        QStringLiteral("P&roperties..."), QStringLiteral("Properties"), ToolbarImage::Properties);
    acPrefs = make(
        QStringLiteral("&Preferences..."), QStringLiteral("Preferences"), ToolbarImage::Settings);
    acPrefs->setShortcut(QKeySequence(Qt::Key_F9));
    acExit = make(QStringLiteral("E&xit"), QStringLiteral("Exit"), ToolbarImage::Exit);
    acExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    acExplorer = make(QStringLiteral("Object &Explorer"),
                      QStringLiteral("Object Explorer"),
                      ToolbarImage::Explorer);
    acSQLEditor = make(
        QStringLiteral("&SQL Editor"), QStringLiteral("SQL Editor"), ToolbarImage::SQLEditor);
    acHistory = make(
        QStringLiteral("Query &History"), QStringLiteral("Query History"), ToolbarImage::History);
    acAbout = make(QStringLiteral("&About..."), QStringLiteral("About"), -1);
    acAbout->setShortcut(QKeySequence(Qt::Key_F1));
    WindowCascade1
        = make(QStringLiteral("&Cascade"), QStringLiteral("Cascade"), ToolbarImage::Cascade);
    WindowTileHorizontal1 = make(QStringLiteral("Tile &Horizontally"),
                                 QStringLiteral("Tile Horizontal"),
                                 ToolbarImage::TileHorizontal);
    WindowTileVertical1 = make(QStringLiteral("&Tile Vertically"),
                               QStringLiteral("Tile Vertical"),
                               ToolbarImage::TileVertical);

    connect(acOpenDB, &QAction::triggered, this, guarded(this, [this] {
                // Checked again although idleUpdate greys the action out, since a run may have
                // started after the last idle update.
                if (refusedWhileRunning())
                    return;
                if (hooks().openDatabase)
                    hooks().openDatabase(*this);
            }));
    connect(acCloseDB, &QAction::triggered, this, guarded(this, [this] {
                if (!refusedWhileRunning())
                    acCloseDBExecute();
            }));
    connect(acProps, &QAction::triggered, this, guarded(this, [this] { OpenObject(DbObject()); }));
    connect(acPrefs, &QAction::triggered, this, guarded(this, [this] {
                if (hooks().preferences)
                    hooks().preferences(*this);
            }));
    connect(acExit, &QAction::triggered, this, guarded(this, [this] { close(); }));
    connect(acExplorer, &QAction::triggered, this, guarded(this, [this] { ShowExplorer(); }));
    connect(
        acSQLEditor, &QAction::triggered, this, guarded(this, [this] { acSQLEditorExecute(); }));
    connect(acHistory, &QAction::triggered, this, guarded(this, [this] { acHistoryExecute(); }));
    connect(acAbout, &QAction::triggered, this, guarded(this, [this] { acAboutExecute(); }));
    connect(
        WindowCascade1, &QAction::triggered, this, guarded(this, [this] { cascadeChildren(); }));
    connect(WindowTileHorizontal1, &QAction::triggered, this, guarded(this, [this] {
                // tileChildren takes the direction in which the frames follow one another.
                // Qt::Vertical stacks full-width strips from top to bottom, which the menu calls
                // tiling horizontally; the other command is crossed in the same way.
                tileChildren(Qt::Vertical);
            }));
    connect(WindowTileVertical1, &QAction::triggered, this, guarded(this, [this] {
                tileChildren(Qt::Horizontal);
            }));
}

void Twnd_welk_Main::createMenus()
{
    m_fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    m_fileMenu->addAction(acOpenDB);
    m_fileMenu->addAction(acCloseDB);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(acProps);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(acPrefs);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(acExit);
    // Nothing follows this separator yet: addRecentItem appends the recent databases below it.
    m_fileMenu->addSeparator();

    QMenu *tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->addAction(acExplorer);
    tools->addSeparator();
    tools->addAction(acSQLEditor);
    tools->addAction(acHistory);

    m_windowsMenu = menuBar()->addMenu(QStringLiteral("&Windows"));
    m_windowsMenu->addAction(WindowCascade1);
    m_windowsMenu->addAction(WindowTileHorizontal1);
    m_windowsMenu->addAction(WindowTileVertical1);
    m_windowsListSeparator = m_windowsMenu->addSeparator();
    // The window list is rebuilt whenever the menu opens, so it needs no upkeep when windows open,
    // close or change their captions.
    connect(m_windowsMenu, &QMenu::aboutToShow, this, [this] { fillWindowsMenu(); });

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(acAbout);
}

void Twnd_welk_Main::createToolBar()
{
    m_toolBar = addToolBar(QStringLiteral("ToolBar"));
    m_toolBar->setObjectName(QStringLiteral("ToolBar"));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setIconSize(QSize(20, 20));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolBar->addAction(acOpenDB);
    m_toolBar->addSeparator();
    m_toolBar->addAction(acProps);
    m_toolBar->addSeparator();
    m_toolBar->addAction(acExplorer);
    m_toolBar->addAction(acSQLEditor);
    m_toolBar->addAction(acHistory);
    m_toolBar->addSeparator();
    m_toolBar->addAction(acExit);
}

void Twnd_welk_Main::createCentralArea()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_windowBarSlot = new QWidget(central);
    m_windowBarSlot->setObjectName(QStringLiteral("WindowBarSlot"));
    m_windowBarSlot->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *slotLayout = new QVBoxLayout(m_windowBarSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    slotLayout->setSpacing(0);
    layout->addWidget(m_windowBarSlot);

    m_splitter = new QSplitter(Qt::Horizontal, central);
    m_splitter->setObjectName(QStringLiteral("Splitter"));
    m_splitter->setChildrenCollapsible(false);

    OEPanel = new QWidget(m_splitter);
    OEPanel->setObjectName(QStringLiteral("OEPanel"));
    auto *panelLayout = new QVBoxLayout(OEPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    OEPanel->setMinimumWidth(60);
    // The panel stays hidden until ShowExplorer puts an explorer into it.
    OEPanel->hide();

    m_mdiArea = new QMdiArea(m_splitter);
    m_mdiArea->setObjectName(QStringLiteral("MDIClient"));
    m_mdiArea->setBackground(QColor(79, 82, 87));
    m_mdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    m_splitter->addWidget(OEPanel);
    m_splitter->addWidget(m_mdiArea);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    // Keeps the width the user dragged to, so that it is still known when the panel is hidden.
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] {
        if (!OEPanel->isHidden())
            m_panelWidth = OEPanel->width();
    });
    layout->addWidget(m_splitter, 1);

    setCentralWidget(central);
}

void Twnd_welk_Main::createStatusBar()
{
    const int widths[2] = {150, 50};
    for (int i = 0; i < 2; ++i) {
        auto *panel = new QLabel(statusBar());
        panel->setFixedWidth(widths[i]);
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setAlignment(i == 0 ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
        statusBar()->addWidget(panel);
        m_statusPanels[i] = panel;
    }
}

// A panel number other than 0 or 1 is ignored; statusText answers it with an empty string.
void Twnd_welk_Main::setStatusText(int panel, const QString &text)
{
    if (panel >= 0 && panel < 2)
        m_statusPanels[panel]->setText(text);
}

QString Twnd_welk_Main::statusText(int panel) const
{
    return panel >= 0 && panel < 2 ? m_statusPanels[panel]->text() : QString();
}

void Twnd_welk_Main::setWindowBar(QWidget *bar)
{
    m_windowBarSlot->layout()->addWidget(bar);
}

// ---- child windows ---------------------------------------------------------------------------

QList<ChildWindow *> Twnd_welk_Main::childWindows() const
{
    QList<ChildWindow *> result;
    // Activation history has the most recently active window last; a new window counts as
    // the most recent one even before it was activated.
    const QList<QMdiSubWindow *> frames
        = m_mdiArea->subWindowList(QMdiArea::ActivationHistoryOrder);
    for (auto it = frames.crbegin(); it != frames.crend(); ++it) {
        // A closed frame stays hidden until its deferred deletion.
        if ((*it)->isHidden())
            continue;
        // A frame holding some other kind of widget is left out, so callers get only real child
        // windows.
        if (auto *window = qobject_cast<ChildWindow *>((*it)->widget()))
            result.append(window);
    }
    return result;
}

QMdiSubWindow *Twnd_welk_Main::frameOf(const ChildWindow *window) const
{
    return window ? window->subWindow() : nullptr;
}

// Goes through the windows from the most recent one, so that one wins when several match. The
// class name must match exactly, the caption by the rule in findChildCaptionMatches. The result is
// null when nothing matches, and the window found is not activated.
ChildWindow *Twnd_welk_Main::FindChild(const QString &className, const QString &caption) const
{
    const QList<ChildWindow *> windows = childWindows();
    for (ChildWindow *window : windows) {
        if (window->className() == className && findChildCaptionMatches(window->caption(), caption))
            return window;
    }
    return nullptr;
}

// Unless alwaysNew is set, an open window of the same class with a matching caption is brought to
// the front and returned, its caption and image unchanged. Otherwise the factory for the class
// makes a new one. Throws std::runtime_error when there is no factory or it returns null, so the
// result is never null. The window belongs to its frame, and the frame to the MDI area.
ChildWindow *Twnd_welk_Main::OpenChild(const QString &className,
                                       const QString &caption,
                                       bool alwaysNew,
                                       int imageIndex)
{
    if (!alwaysNew) {
        const QList<ChildWindow *> windows = childWindows();
        for (ChildWindow *window : windows) {
            if (window->className() != className
                || !openChildCaptionMatches(window->caption(), caption))
                continue;
            bringToFront(window);
            return window;
        }
    }

    const ChildFactory factory = childFactory(className);
    if (!factory)
        throw std::runtime_error(
            QStringLiteral("Cannot create a window of class %1.").arg(className).toStdString());

    ChildWindow *window = factory();
    if (!window)
        throw std::runtime_error(
            QStringLiteral("Cannot create a window of class %1.").arg(className).toStdString());
    window->setCaption(caption);
    window->setImageIndex(imageIndex);
    window->setWindowIcon(ilWin.icon(imageIndex));

    auto *frame = new QMdiSubWindow;
    // Closing the frame deletes it together with the child window, so a pointer returned from here
    // is valid only while the window is open.
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setWidget(window);
    frame->setWindowTitle(caption);
    frame->setWindowIcon(window->windowIcon());
    m_mdiArea->addSubWindow(frame);
    placeNewFrame(frame);
    connect(window, &ChildWindow::captionChanged, frame, &QMdiSubWindow::setWindowTitle);
    connect(window, &ChildWindow::closing, this, &Twnd_welk_Main::onChildClosing);

    // Comes after placeNewFrame, so a stored placement overrides the default one, and before show,
    // so the window does not visibly jump.
    if (hooks().restoreChildPlacement)
        guardedCall(this, [&] { hooks().restoreChildPlacement(*window); });
    frame->show();
    m_mdiArea->setActiveSubWindow(frame);
    Q_EMIT childOpened(window, imageIndex);
    return window;
}

void Twnd_welk_Main::onChildClosing(ChildWindow *window)
{
    // The placement is saved first, while the frame is still there to be measured.
    if (hooks().saveChildPlacement)
        guardedCall(this, [&] { hooks().saveChildPlacement(*window); });
    // A window closed on its own (not through its frame) takes its frame with it.
    if (QMdiSubWindow *frame = frameOf(window))
        frame->close();
}

void Twnd_welk_Main::bringToFront(ChildWindow *window)
{
    QMdiSubWindow *frame = frameOf(window);
    if (!frame)
        return;
    // Only a minimised frame is restored with showNormal; calling it on a maximised one would
    // shrink that window.
    if (frame->isMinimized())
        frame->showNormal();
    else
        frame->show();
    m_mdiArea->setActiveSubWindow(frame);
    frame->raise();
}

// Opens the window for a database object, or hands over to the properties hook when the object is
// the database itself. A window already showing the same object is reused; in both cases
// loadObject runs at the end, so opening an object again also loads it again.
void Twnd_welk_Main::OpenObject(const DbObject &object, const QString &caption)
{
    // While a thread run uses the connection, objects are refused with a message; the database
    // properties stay available.
    if (object.kind != okDatabase && dm_welk_Main && dm_welk_Main->Database.usedByThreadRuns()) {
        informationBox(this, QLatin1String(RunningScriptsObjectRefusal));
        return;
    }
    // These defaults fit a table. A view changes only the image and so shares the table's window
    // class; a procedure changes both.
    QLatin1String className(TableWindowClass);
    int image = WindowImage::Table;
    switch (object.kind) {
    case okDatabase:
        if (hooks().databaseProperties)
            hooks().databaseProperties(*this);
        return;
    case okTable:
        break;
    case okView:
        image = WindowImage::View;
        break;
    case okProcedure:
        className = QLatin1String(ProcWindowClass);
        image = WindowImage::Procedure;
        break;
    }
    // Captions compare without regard to case, so they cannot tell "ABC" from "abc".
    ChildWindow *window = nullptr;
    const QList<ChildWindow *> windows = childWindows();
    for (ChildWindow *open : windows) {
        if (open->className() == className && open->object() == object) {
            window = open;
            bringToFront(window);
            break;
        }
    }
    if (!window) {
        // Passes true for alwaysNew because the search above has already ruled out reuse.
        // OpenChild's own search goes by caption and could return the window of a different
        // object.
        window = OpenChild(className, caption.isEmpty() ? object.caption() : caption, true, image);
        // Set before loading, so that a window whose load fails is still found and reused at the
        // next attempt.
        window->setObject(object);
    }
    window->loadObject(object);
}

void Twnd_welk_Main::openSqlEditor()
{
    acSQLEditorExecute();
}

void Twnd_welk_Main::acSQLEditorExecute()
{
    // Counted before the window is made, so a failed attempt uses up its number too. After editors
    // 1 to 3 the next one is "SQL Editor #4", even if the others were closed.
    EditorCount += 1;
    const int number = EditorCount;
    ChildWindow *window = OpenChild(QLatin1String(QueryWindowClass),
                                    QStringLiteral("SQL Editor #%1").arg(number),
                                    true,
                                    WindowImage::SQLEditor);
    window->openEditor(number);
}

void Twnd_welk_Main::acHistoryExecute()
{
    OpenChild(QLatin1String(HistoryWindowClass),
              QStringLiteral("SQL History"),
              false,
              WindowImage::History);
}

// A font height of 17 gives a step of 27; a height of 8 would give 18 and is raised to 20.
int Twnd_welk_Main::cascadeStep() const
{
    return qMax(20, fontMetrics().height() + 10);
}

void Twnd_welk_Main::placeNewFrame(QMdiSubWindow *frame)
{
    // Like the cascade: one step further down and right per open window, at the size the
    // window asks for as far as the area allows. A stored placement may move it afterwards.
    const QRect area = m_mdiArea->viewport()->rect();
    const int step = cascadeStep();
    // The number of positions before the cascade starts over. An area of 800 x 600 with a step of
    // 27 gives 600 / 2 / 27 = 11, plus 1 = 12. With 12 windows counted the offset is 0 again, with
    // 13 it is 27. The outer qMax keeps the divisor below at 1 or more.
    const int perRound = qMax(1, qMin(area.width(), area.height()) / 2 / step + 1);
    const int offset = int(childWindows().size() % perRound) * step;
    const QSize wanted = frame->sizeHint();
    // What is left to the right of and below the offset: for 800 x 600 and an offset of 54 that is
    // 746 x 546, so a wanted 900 x 500 becomes 746 x 500. The minimum size is applied last and
    // wins even where the frame then sticks out of the area.
    const QSize room(qMax(area.width() - offset, 0), qMax(area.height() - offset, 0));
    const QSize size = wanted.boundedTo(room).expandedTo(frame->minimumSizeHint());
    // Called after the MDI area has chosen a place of its own, which this replaces.
    frame->setGeometry(QRect(QPoint(offset, offset), size));
}

void Twnd_welk_Main::cascadeChildren()
{
    // Back to front, each window one title bar further down and right, all the same size; the
    // front window stays in front. Windows that would leave too little room start over at the
    // top left.
    QList<QMdiSubWindow *> frames;
    const QList<ChildWindow *> windows = childWindows();
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        QMdiSubWindow *frame = frameOf(*it);
        // Minimised windows keep their place and take no position in the cascade.
        if (!frame->isMinimized())
            frames.append(frame);
    }
    if (frames.isEmpty())
        return;
    const QRect area = m_mdiArea->viewport()->rect();
    const int step = cascadeStep();
    const int room = qMin(area.width(), area.height()) / 2;
    const int perRound = qMax(1, room / step + 1);
    const int used = qMin(int(frames.size()), perRound);
    // The size leaves room for the largest offset in use. Three frames in 800 x 600 with a step of
    // 27 get 746 x 546; the third starts at 54 and ends exactly at the lower right corner.
    const QSize size(area.width() - (used - 1) * step, area.height() - (used - 1) * step);
    for (int i = 0; i < frames.size(); ++i) {
        QMdiSubWindow *frame = frames.at(i);
        const int offset = (i % perRound) * step;
        // A maximised frame has to return to the normal state before it can take the new geometry.
        frame->showNormal();
        frame->setGeometry(QRect(QPoint(offset, offset), size));
        frame->raise();
    }
    m_mdiArea->setActiveSubWindow(frames.constLast());
}

// Divides the area evenly among the windows that are not minimised, the most recently active one
// at the top or left.
void Twnd_welk_Main::tileChildren(Qt::Orientation orientation)
{
    QList<QMdiSubWindow *> frames;
    const QList<ChildWindow *> windows = childWindows();
    for (ChildWindow *window : windows) {
        QMdiSubWindow *frame = frameOf(window);
        if (!frame->isMinimized())
            frames.append(frame);
    }
    if (frames.isEmpty())
        return;
    const QRect area = m_mdiArea->viewport()->rect();
    const int count = int(frames.size());
    for (int i = 0; i < count; ++i) {
        QMdiSubWindow *frame = frames.at(i);
        frame->showNormal();
        if (orientation == Qt::Vertical) {
            // Multiplying before dividing spreads the rounding, and each strip starts where the
            // previous one ends. A height of 500 for three frames gives edges at 0, 166, 333 and
            // 500, so no gap is left at the bottom.
            const int top = area.height() * i / count;
            const int bottom = area.height() * (i + 1) / count;
            frame->setGeometry(0, top, area.width(), bottom - top);
        } else {
            const int left = area.width() * i / count;
            const int right = area.width() * (i + 1) / count;
            frame->setGeometry(left, 0, right - left, area.height());
        }
    }
}

void Twnd_welk_Main::fillWindowsMenu()
{
    for (QAction *action : std::as_const(m_windowListActions)) {
        m_windowsMenu->removeAction(action);
        delete action;
    }
    m_windowListActions.clear();

    // Creation order, unlike childWindows, keeps a window's place in the menu when another window
    // is activated.
    const QList<QMdiSubWindow *> frames = m_mdiArea->subWindowList(QMdiArea::CreationOrder);
    QMdiSubWindow *active = m_mdiArea->activeSubWindow();
    int number = 0;
    for (QMdiSubWindow *frame : frames) {
        auto *window = qobject_cast<ChildWindow *>(frame->widget());
        if (!window || frame->isHidden())
            continue;
        ++number;
        // The first nine entries get their digit as mnemonic, such as "&3 Orders"; from the tenth
        // on the caption stands alone.
        const QString text
            = number <= 9 ? QStringLiteral("&%1 %2").arg(number).arg(menuText(window->caption()))
                          : menuText(window->caption());
        auto *action = new QAction(text, m_windowsMenu);
        action->setCheckable(true);
        action->setChecked(frame == active);
        // The entry outlives its window until the menu is next opened. The guarded pointer turns
        // null when the frame is deleted, and the click then does nothing.
        QPointer<QMdiSubWindow> target(frame);
        connect(action, &QAction::triggered, this, [this, target] {
            if (!target)
                return;
            if (target->isMinimized())
                target->showNormal();
            m_mdiArea->setActiveSubWindow(target);
        });
        m_windowsMenu->addAction(action);
        m_windowListActions.append(action);
    }
    m_windowsListSeparator->setVisible(!m_windowListActions.isEmpty());
}

// ---- explorer --------------------------------------------------------------------------------

void Twnd_welk_Main::ShowExplorer()
{
    // The first call creates and initialises the explorer, from the registered factory if there is
    // one; later calls refresh it.
    if (m_explorer) {
        m_explorer->refresh();
    } else {
        const ExplorerFactory factory = registeredExplorerFactory();
        ExplorerFrame *frame = factory ? factory(OEPanel) : new ExplorerFrame(OEPanel);
        m_explorer = frame;
        OEPanel->layout()->addWidget(frame);
        frame->initialise();
    }
    if (OEPanel->isHidden()) {
        OEPanel->show();
        // Must follow show: for a hidden panel setExplorerPanelWidth only stores the width.
        setExplorerPanelWidth(m_panelWidth);
    }
}

int Twnd_welk_Main::explorerPanelWidth() const
{
    // A panel that is hidden, or whose main window is not visible, has no reliable width on
    // screen, so the remembered one is returned.
    if (!OEPanel->isHidden() && isVisible())
        return OEPanel->width();
    return m_panelWidth;
}

void Twnd_welk_Main::setExplorerPanelWidth(int width)
{
    m_panelWidth = width;
    if (OEPanel->isHidden())
        return;
    const QList<int> sizes = m_splitter->sizes();
    int total = 0;
    for (const int size : sizes)
        total += size;
    // With 1000 pixels in all and a width of 250 the split is 250 and 750. Before the first layout
    // the sizes may add up to 0; the total is then made large enough for the MDI area to get its
    // minimum width plus 1 instead of a negative share.
    if (total <= width)
        total = width + m_mdiArea->minimumSizeHint().width() + 1;
    m_splitter->setSizes({width, total - width});
}

// ---- idle, captions, closing -----------------------------------------------------------------

void Twnd_welk_Main::idleUpdate()
{
    // The dispatcher can signal again from inside an update, for instance when a message box runs
    // its own event loop; the nested call returns at once.
    if (m_inIdleUpdate)
        return;
    m_inIdleUpdate = true;
    // Clears the flag on every way out, exceptions included; left set, it would stop all later
    // updates.
    const auto reset = qScopeGuard([this] { m_inIdleUpdate = false; });
    guardedCall(this, [this] {
        const bool connected = dm_welk_Main && dm_welk_Main->Database.connected();
        // A run uses the connection: it is neither closed nor replaced under it.
        const bool allowed = databaseCommandsAllowed(connectionUsers());
        acOpenDB->setEnabled(allowed);
        // The tool bar button says why it is greyed out.
        acOpenDB->setToolTip(
            allowed ? QStringLiteral("Open")
                    : QStringLiteral("Open: %1").arg(QLatin1String(RunningScriptsRefusal)));
        acCloseDB->setEnabled(connected && allowed);
        acProps->setEnabled(connected);
        for (QAction *item : std::as_const(m_recentItems))
            item->setEnabled(allowed);

        const QList<ChildWindow *> windows = childWindows();
        const bool anyChild = !windows.isEmpty();
        WindowCascade1->setEnabled(anyChild);
        WindowTileHorizontal1->setEnabled(anyChild);
        WindowTileVertical1->setEnabled(anyChild);

        // Goes from back to front, so the most recently active window is updated last and its
        // state stands wherever windows set the same command.
        for (auto it = windows.crbegin(); it != windows.crend(); ++it)
            (*it)->updateCommands();
        if (m_explorer)
            m_explorer->updateCommands();
    });
}

void Twnd_welk_Main::setCaption(const QString &caption)
{
    // The display name first: the platform adds it to a window title that differs from it.
    QGuiApplication::setApplicationDisplayName(caption);
    setWindowTitle(caption);
}

void Twnd_welk_Main::setConnectedCaption(const QString &description)
{
    setCaption(connectedCaption(description));
}

void Twnd_welk_Main::setClosedCaption()
{
    setCaption(QLatin1String(ProductName));
}

void Twnd_welk_Main::addRecentItem(int slot, const QString &caption)
{
    auto *action = new QAction(menuText(caption), m_fileMenu);
    action->setData(slot);
    action->setEnabled(databaseCommandsAllowed(connectionUsers()));
    connect(action, &QAction::triggered, this, guarded(this, [this, slot] {
                // An item may still look enabled from the last idle update, so the rule is checked
                // again at the click.
                if (refusedWhileRunning())
                    return;
                if (hooks().openRecent)
                    hooks().openRecent(*this, slot);
            }));
    m_fileMenu->addAction(action);
    m_recentItems.append(action);
}

void Twnd_welk_Main::clearRecentItems()
{
    // Only the actions made by addRecentItem are in this list, so the fixed entries of the File
    // menu stay.
    for (QAction *action : std::as_const(m_recentItems)) {
        m_fileMenu->removeAction(action);
        delete action;
    }
    m_recentItems.clear();
}

void Twnd_welk_Main::acAboutExecute()
{
    Tdlg_welk_About box(this);
    box.exec();
}

// Thread runs add no count of their own, they only raise the result to at least 1: no scripts and
// a thread run give 1, two scripts and a thread run give 2.
qint32 Twnd_welk_Main::connectionUsers() const
{
    const bool threads = dm_welk_Main && dm_welk_Main->Database.usedByThreadRuns();
    return std::max<qint32>(RunningScripts, threads ? 1 : 0);
}

// Returns true when the command must not go on, after telling the user why; callers then stop
// without a message of their own.
bool Twnd_welk_Main::refusedWhileRunning()
{
    if (databaseCommandsAllowed(connectionUsers()))
        return false;
    informationBox(this, QLatin1String(RunningScriptsRefusal));
    return true;
}

// A registered hook replaces the default entirely, so it has to call closeDatabaseDefault itself
// if it wants that work done.
void Twnd_welk_Main::acCloseDBExecute()
{
    if (hooks().closeDatabase)
        hooks().closeDatabase(*this);
    else
        closeDatabaseDefault();
}

void Twnd_welk_Main::closeDatabaseDefault()
{
    // Closing comes before the caption and status texts, so if it throws, the window does not
    // claim to be disconnected.
    if (dm_welk_Main)
        dm_welk_Main->Database.close();
    setClosedCaption();
    setStatusText(0, QString());
    setStatusText(1, QString());
    if (m_explorer) {
        try {
            m_explorer->rebuildTree();
        } catch (...) {
            // The explorer shows what it can; closing goes on.
        }
    }
}

void Twnd_welk_Main::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_shownOnce)
        return;
    // Show events come again whenever the window is hidden and shown. The flag is set before the
    // hook runs, so a show event caused by restoring the settings does not restore them twice.
    m_shownOnce = true;
    if (hooks().restoreSettings)
        guardedCall(this, [this] { hooks().restoreSettings(*this); });
}

void Twnd_welk_Main::closeEvent(QCloseEvent *event)
{
    const QList<ChildWindow *> windows = childWindows();
    // All windows are asked before anything is saved or closed, so one refusal leaves the program
    // as it was. The answer starts as false: if mayClose fails to give one, the main window stays
    // open.
    for (ChildWindow *window : windows) {
        bool allowed = false;
        guardedCall(this, [&] { allowed = window->mayClose(); });
        if (!allowed) {
            event->ignore();
            return;
        }
    }

    // The child windows go with the main window; their placement is kept now.
    if (hooks().saveChildPlacement) {
        for (ChildWindow *window : windows)
            guardedCall(this, [&] { hooks().saveChildPlacement(*window); });
    }
    // Settings are saved while the database is still open and the child windows exist; the
    // connection is closed only after that.
    if (hooks().saveSettings)
        guardedCall(this, [this] { hooks().saveSettings(*this); });
    guardedCall(this, [this] { acCloseDBExecute(); });
    event->accept();
}
