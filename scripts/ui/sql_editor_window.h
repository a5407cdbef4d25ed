#pragma once

#include "common/ui/busy_cursor.h"
#include "common/ui/child_window.h"
#include "common/ui/window_host.h"
#include "scripts/run_worker.h"

#include <QDateTime>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class FindReplaceDialog;
class OutlineModel;
class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QToolBar;
class QModelIndex;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class ResultBufferPage;
class RunWorker;
class TextControl;
class TextEditMenu;

// The SQL editor window: a script editor and a result buffer on two pages, the message list
// of the last run, a status bar with the caret position and the run status. Runs scripts
// through ScriptRun, loads and saves scripts, searches and replaces, holds the run settings.
// Editor number 1 keeps its script in the autosave file.
class Twnd_welk_Query : public ChildWindow
{
    Q_OBJECT

public:
    // What Export hands over: the owner window, the default file name ("SQLEditor #1") and
    // the statement. Set by the export wizard; without one Export does nothing.
    using ExportHandler = WindowHost::ExportHandler;
    static void setExportHandler(ExportHandler handler);

    explicit Twnd_welk_Query(QWidget *parent = nullptr);
    ~Twnd_welk_Query() override;

    QString placementPath() const override { return QStringLiteral("wnd_welk_Query"); }
    bool mayClose() override;
    void updateCommands() override;
    void openEditor(int number) override;

    int editorNumber() const { return m_number; }
    // From Execute until the run's output is all in the buffer and its end steps are done.
    bool running() const;
    // The control the edit, find, save and status commands work on.
    TextControl *activeControl() const;
    bool resultPageActive() const;
    void setResultPageActive(bool active);
    ResultBufferPage &resultPage() { return *m_page; }
    // The last status panel (run status or the file name last opened).
    QString runStatusText() const;
    QString caretStatusText() const;

    // Commands (handlers guarded; also reachable for other windows and tests).
    void cmExecute();
    void cmStop();
    void cmOpen();
    void cmSave();
    void cmSaveAs();
    // Asks for a script file and runs it as it is read, without loading it into the editor.
    void cmExecuteFile();
    void executeFile(const QString &path);
    // Run again, as a new run, the statements of the last run that failed, or those from the
    // Outline's current statement to the last one, as the last run split them. Refused while
    // a run is active; a script changed since that run is confirmed first.
    void cmRunFailedAgain();
    void cmRunFromHere();
    // The statements of the last run, as the Outline shows them.
    OutlineModel &outlineModel() { return *m_outline; }
    void cmFind();
    void cmFindnext();
    void acExportExecute();
    // Loads a script file into Editor (what Open does after its dialog).
    void openFile(const QString &path);
    // No text and no file name yet: a fresh editor.
    bool isEmptyAndUnnamed() const;
    // Writes the active text control to a file (what Save does after its dialog).
    void saveFile(const QString &path);

    QToolBar *ToolBar = nullptr;
    QTabWidget *pc = nullptr;
    QWidget *tsEditor = nullptr;
    QWidget *tsResult = nullptr;
    TextControl *Editor = nullptr;
    TextControl *Buffer = nullptr;
    QSplitter *Splitter = nullptr;
    QTreeWidget *List = nullptr;
    // Beside the message list: the Outline of the last run.
    QSplitter *ListSplitter = nullptr;
    QTreeView *Outline = nullptr;
    QMenu *OutlineMenu = nullptr;
    QStatusBar *sb = nullptr;
    QMenu *PopupMenu = nullptr;
    QMenu *SettingsMenu = nullptr;
    QMenu *TransactionMenu = nullptr;
    FindReplaceDialog *rd = nullptr;
    TextEditMenu *EditMenu = nullptr;

    QAction *acOpen = nullptr;
    QAction *acSave = nullptr;
    QAction *acSaveAs = nullptr;
    QAction *acFind = nullptr;
    QAction *acReplace = nullptr;
    QAction *acFindnext = nullptr;
    QAction *acExecute = nullptr;
    QAction *acExecuteFile = nullptr;
    QAction *acStop = nullptr;
    QAction *acRunFailed = nullptr;
    QAction *acRunFromHere = nullptr;
    QAction *acOutlineShowInScript = nullptr;
    QAction *acCommit = nullptr;
    QAction *acRollback = nullptr;
    QAction *acExport = nullptr;
    QAction *acTogglePage = nullptr; // F12
    // The message list's context menu: to the error heading, to the statement in the script.
    QMenu *ListMenu = nullptr;
    QAction *acGoToHeading = nullptr;
    QAction *acShowInScript = nullptr;

    // The five Settings items, in menu order.
    QAction *mmOnlyErrors = nullptr;
    QAction *mmStopOnError = nullptr;
    QAction *mmClearBuffer = nullptr;
    QAction *mmColumnFormat = nullptr;
    QAction *mmExtendBlob = nullptr;

Q_SIGNALS:
    // A run has ended (after its summary shows and any escaped error has been shown).
    void runFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void createControls();
    void createActions();
    void createMenus();
    void createToolBar();
    void pageChanged();
    void refreshStatusLine();
    void setLastPanel(const QString &text);
    void showRunStatus(const QString &text);
    void settingsFromOptions();
    void cmSet();
    void dialogFind();
    void dialogReplace(bool all);
    void listDblClick(QTreeWidgetItem *item);
    void showInScript(QTreeWidgetItem *item);
    void selectInScript(const ScriptSpan &span);
    void outlineShowInScript();
    void outlineClicked(const QModelIndex &index);
    void showOutline();
    // What the next run's Outline is measured against: the editor's text or the file run.
    void rememberScript(const QString &file);
    bool scriptChangedSinceRun() const;
    void rerun(std::vector<SqlStatement> statements);
    void endTransaction(bool commit);
    // closing: the text goes with the window, so a failure is always shown; otherwise once
    // until a save succeeds again.
    void autosave(bool closing);
    void setBusy(bool busy);
    void runEnded(std::exception_ptr error);
    void startRun(
        const std::function<void(RunWorker &, const RunOptions &, RunWorker::Finished)> &start);

    int m_number = 0;
    bool m_autosaveFailed = false;
    std::unique_ptr<ResultBufferPage> m_page;
    std::unique_ptr<RunWorker> m_worker;
    OutlineModel *m_outline = nullptr;
    ScriptSpan m_outlineOrigin; // where the run's script starts in the editor (a selection)
    QString m_runText;          // the editor's text when the script last ran
    QString m_runFile;          // or the file that last ran, as it was then
    QDateTime m_runFileTime;
    qint64 m_runFileSize = -1;
    QLabel *m_caretPanel = nullptr;
    QLabel *m_statusPanel = nullptr;
    QString m_saveName;
    std::optional<BusyCursor> m_busyCursor;
    qint64 m_lastStatusPaint = 0;
};
