#pragma once

#include "browse/table_props.h"
#include "common/ui/child_window.h"
#include "session/table.h"

#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class BackgroundRead;
class QAction;
class QHeaderView;
class QLabel;
class QLineEdit;
class QModelIndex;
class QStandardItemModel;
class QStatusBar;
class QTabWidget;
class QTableView;
class QTableWidget;
class QToolBar;
class TableDataModel;

// One table or view: its fields, its indices and its rows in an editable grid. Opened by the
// main window's OpenObject, which calls loadObject (LoadTableStructure) for every request.
class Twnd_welk_Table : public ChildWindow
{
    Q_OBJECT

public:
    explicit Twnd_welk_Table(QWidget *parent = nullptr);
    ~Twnd_welk_Table() override;

    QString placementPath() const override { return QStringLiteral("wnd_welk_Table"); }
    void loadObject(const DbObject &object) override { LoadTableStructure(object); }
    void updateCommands() override;

    // Fills the Fields and Indices tabs for the table or view; the Data tab's table is not
    // reopened.
    void LoadTableStructure(const DbObject &object);

    void pcChange();
    void acRefreshExecute();
    void acRecViewExecute();
    void acEmptyExecute();
    void acImportExecute();
    void acExportExecute();
    void acBLOBExecute();
    // A title was clicked: the first click on a column sorts it descending, the next ascending.
    void dbgTitleBtnClick(int column);
    // The search box takes the field of the grid's current column.
    void feEnter();
    void dbgCellClick(const QModelIndex &index);
    // Applies the search box now (otherwise after a short pause in typing).
    void applySearch();
    // Shows the column chooser.
    void chooseColumns();
    // Stops a read of the rows on the server (Esc).
    void acStopExecute();
    // The grid's current cell becomes NULL in the row's edit buffer (Ctrl+0).
    void acSetNullExecute();

    // True while the rows are read (or sorted, or searched) on the database off this thread;
    // the grid is disabled and the table is not touched meanwhile.
    bool loading() const;
    // The busy state's text: what is being read, or how the last read was stopped.
    QString busyText() const;

    const TableName &tableName() const { return m_name; }
    int searchField() const { return m_searchField; }

    QString ObjectName;
    QStringList PrimaryKeyFields;
    ::Table Table;
    ::Table HelperTable;

    QTabWidget *pc = nullptr;
    QWidget *tsFields = nullptr;
    QWidget *tsIndices = nullptr;
    QWidget *tsData = nullptr;
    QTableWidget *FieldList = nullptr;
    QTableWidget *IdxList = nullptr;
    QToolBar *ButtonBar = nullptr;
    QLineEdit *fe = nullptr;
    QTableView *dbg = nullptr;
    QHeaderView *dbgfooter = nullptr;
    QStatusBar *sb = nullptr;
    QLabel *sbPanel0 = nullptr;

    QAction *acRefresh = nullptr;
    QAction *acRecView = nullptr;
    QAction *acEmpty = nullptr;
    QAction *acImport = nullptr;
    QAction *acExport = nullptr;
    QAction *acBLOB = nullptr;
    QAction *acStop = nullptr;
    QAction *acSetNull = nullptr;
    // The record navigator.
    QAction *dbnFirst = nullptr;
    QAction *dbnPrior = nullptr;
    QAction *dbnNext = nullptr;
    QAction *dbnLast = nullptr;
    QAction *dbnInsert = nullptr;
    QAction *dbnDelete = nullptr;
    QAction *dbnEdit = nullptr;
    QAction *dbnPost = nullptr;
    QAction *dbnCancel = nullptr;

    TableDataModel *model() const { return m_model; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildStructureTabs();
    void buildDataTab();
    void rebuildFooter();
    void showCount(int count);
    void showRecordCount();
    // Moves the grid (and the table) to the row; posts a pending edit first.
    void goToRow(int row);
    void onCurrentRowChanged(const QModelIndex &current, const QModelIndex &previous);
    void selectCurrentRecord();
    void navInsert();
    void navDelete();
    void navPost();
    void navCancel();
    void commitEditor();
    // Posts a changed row, drops an unchanged one.
    void endEdit();
    // Runs the job on the table off this thread with the busy state shown; after runs here
    // when it has ended, whatever the outcome, before its error is shown.
    void
    readInBackground(const QString &text, std::function<void()> job, std::function<void()> after);
    void setBusy(bool busy, const QString &text);
    // Closes the table and opens it again off this thread; then runs once it is read.
    void reopenTable(std::function<void()> then);
    // The grid's rows and fields read again; the columns of the same fields keep their width
    // and visibility, new ones are sized from the first rows.
    void reloadGrid();
    void saveColumns();
    void restoreColumns();
    int fittedWidth(int column) const;

    struct ColumnLook
    {
        int width = 0;
        bool hidden = false;
    };

    TableName m_name;
    std::unique_ptr<BackgroundRead> m_read;
    QLabel *m_busyLabel = nullptr;
    QList<std::pair<QString, ColumnLook>> m_columns;
    TableDataModel *m_model = nullptr;
    QStandardItemModel *m_footerModel = nullptr;
    QTimer m_searchTimer;
    int m_searchField = -1;
    int m_sortColumn = -1;
    bool m_sortUp = false;
    bool m_syncing = false;
};
