#pragma once

#include "browse/explorer_tree.h"
#include "common/ui/explorer_frame.h"

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class WindowHost;

// The object explorer in the main window's panel: the open database as a tree of the database,
// the groups Tables, Views, Procedures and System Tables, and their objects. Opens an object's
// window (Properties) and writes SELECT, DELETE and DROP statements for a table into the most
// recent SQL editor and the clipboard. Rebuilt from nothing on every refresh.
class Tfrm_welk_ObjectExplorer : public ExplorerFrame
{
    Q_OBJECT

public:
    explicit Tfrm_welk_ObjectExplorer(QWidget *parent = nullptr);
    ~Tfrm_welk_ObjectExplorer() override;

    // ExplorerFrame
    void initialise() override { FormCreate(); }
    void refresh() override { cmRefresh(); }
    void updateCommands() override { UpdatePropertiesEnabled(); }
    void rebuildTree() override { RebuildTree(); }

    void FormCreate();
    // Rebuilds under the wait cursor.
    void cmRefresh();
    // Rebuilds the tree from the catalog; the focused node (same name and kind) keeps the focus.
    void RebuildTree();
    // Properties acts exactly while the connection is open.
    void UpdatePropertiesEnabled();

    void acPropertiesExecute();
    // tag: 0 SELECT, 1 DELETE, 2 DROP.
    void acScriptExecute(int tag);
    // Shows "Script As..." only for an object of kind table.
    void ObjectMenuPopup();

    // The node record of an item (without its children) and the item's level (0 = database).
    static ExplorerNode nodeOf(const QTreeWidgetItem *item);
    static int levelOf(const QTreeWidgetItem *item);

    QTreeWidget *Tree = nullptr;
    QMenu *ObjectMenu = nullptr;
    QMenu *pmScriptAs = nullptr;
    QAction *acRefresh = nullptr;
    QAction *acScriptSELECT = nullptr;
    QAction *acScriptDELETE = nullptr;
    QAction *acScriptDROP = nullptr;
    QAction *acProperties = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowHost *mainWindow() const;
    void fillItems(QTreeWidgetItem *parent, const std::vector<ExplorerNode> &nodes);
    QTreeWidgetItem *itemAt(const ExplorerTree::Path &path) const;

    ExplorerTree m_tree;
};
