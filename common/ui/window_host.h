#pragma once

#include "common/object_kind.h"
#include "common/ui/image_list.h"

#include <QString>

#include <functional>

class ChildWindow;
class ExplorerFrame;
class QWidget;

// Class names of the child windows the main window opens itself.
inline constexpr char QueryWindowClass[] = "Twnd_welk_Query";
inline constexpr char HistoryWindowClass[] = "Twnd_welk_History";
inline constexpr char TableWindowClass[] = "Twnd_welk_Table";
inline constexpr char ProcWindowClass[] = "Twnd_welk_Proc";

// The main window as the windows below the shell see it: the counters, the image lists, finding
// and opening child windows, and the places where window kinds plug in. The windows of the
// scripts, browse and exchange libraries reach the main window only through this, so none of
// them depends on the shell. The main window is the one implementation; current() is it while it
// exists. Window thread only.
class WindowHost
{
public:
    using ChildFactory = std::function<ChildWindow *()>;
    using ExplorerFactory = std::function<ExplorerFrame *(QWidget *parent)>;
    // A statement handed to the export wizard: (owner, name, statement).
    using ExportHandler
        = std::function<void(QWidget *owner, const QString &name, const QString &statement)>;
    // Script As: finds or opens the SQL editor, then calls putOnClipboard (which builds the
    // statement and may raise: the editor stays open, untouched) and pastes it there.
    using ScriptHandler
        = std::function<void(WindowHost &host, const std::function<void()> &putOnClipboard)>;

    // The main window, or none (windows used on their own, as in tests).
    static WindowHost *current();

    // Child window classes are created by name ("Twnd_welk_Query"); the factory's window must
    // report that name from metaObject()->className().
    static void registerChildFactory(const QString &className, ChildFactory factory);
    static void unregisterChildFactory(const QString &className);
    static ChildFactory childFactory(const QString &className);
    // The object explorer frame; without one, ShowExplorer puts an empty frame in the panel.
    static void registerExplorerFactory(ExplorerFactory factory);
    static ExplorerFactory registeredExplorerFactory();
    // The SQL editor's Export command; none: the command does nothing.
    static void setExportHandler(ExportHandler handler);
    static const ExportHandler &exportHandler();
    // The explorer's Script As; none: the command does nothing.
    static void setScriptHandler(ScriptHandler handler);
    static const ScriptHandler &scriptHandler();

    // Number given to the last SQL editor opened; numbers are never reused during a run.
    qint32 EditorCount = 0;
    // Scripts being executed right now (each run adds one at its start, removes it at its end).
    qint32 RunningScripts = 0;

    ImageList ToolbarImages;
    ImageList ilWin;
    ImageList ilObjects;

    // The first open child window, from front to back (most recently active first), of exactly
    // that class whose caption equals the caption, ignoring the case of a to z. A blank caption
    // matches any window of the class. None when there is no such window.
    virtual ChildWindow *FindChild(const QString &className, const QString &caption) const = 0;
    // Unless alwaysNew, the first such window (here an empty caption matches only an empty
    // one) is shown, brought to the front and returned. Otherwise a new window of the class is
    // created, captioned, given the icon ilWin[imageIndex] and shown. Raises std::runtime_error
    // when no factory is registered for the class.
    virtual ChildWindow *
    OpenChild(const QString &className, const QString &caption, bool alwaysNew, int imageIndex)
        = 0;
    // The explorer's Properties command: database properties dialog, or the object's window
    // loaded with the object. An open window is reused only for the very same object (kind,
    // schema and name equal exactly), never for one whose caption merely matches. A new
    // window is captioned with the caption, or the object's catalog line when it is empty.
    virtual void OpenObject(const DbObject &object, const QString &caption = QString()) = 0;
    // Shows the child window (restored when minimised), activates it and raises it.
    virtual void bringToFront(ChildWindow *window) = 0;
    // A new SQL editor, as the SQL Editor command opens it.
    virtual void openSqlEditor() = 0;
    // Updates the enabled state of every command (a run calls it at its start and end).
    virtual void idleUpdate() = 0;
    // The main window as the parent of dialogs.
    virtual QWidget *hostWidget() = 0;

protected:
    WindowHost();
    virtual ~WindowHost();
    WindowHost(const WindowHost &) = delete;
    WindowHost &operator=(const WindowHost &) = delete;
};
