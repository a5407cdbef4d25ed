#include "browse/ui/object_explorer.h"

#include "browse/script_statements.h"
#include "common/ui/busy_cursor.h"
#include "common/ui/error_guard.h"
#include "common/ui/main_images.h"
#include "common/ui/theme.h"
#include "common/ui/window_host.h"
#include "session/data_module.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// fillItems writes these on column 0; nodeOf and NodeDelegate read them back. Both sides must
// agree on the type: the kind travels as an int, the colour as an unsigned number.
enum NodeRole : int {
    InfoRole = Qt::UserRole + 1,
    ImageRole,
    ColorRole,
    BoldRole,
    KindRole,
    SchemaRole,
    ObjectNameRole,
};

constexpr int RowHeight = 16;

QColor rgbColor(std::uint32_t rgb)
{
    // Red sits in bits 16 to 23, green below it and blue lowest: 0x800000 gives 128, 0, 0. Higher
    // bits are dropped.
    return QColor(int(rgb >> 16) & 0xff, int(rgb >> 8) & 0xff, int(rgb) & 0xff);
}

// Caption in the node's colour and style, then its static text in blue; a selected node in
// yellow (white when the tree has no focus) on black (grey), the node under the mouse
// underlined.
class NodeDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter,
               const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const bool selected = option.state & QStyle::State_Selected;
        const bool focused
            = option.state & QStyle::State_HasFocus || (option.widget && option.widget->hasFocus());
        const bool hot = option.state & QStyle::State_MouseOver;
        painter->save();
        // Black and grey selections in a light palette; a dark one keeps white text readable
        // on a darker grey.
        const bool dark = isDarkPalette(option.palette);
        const QColor inactive = dark ? QColor(Qt::gray).darker(160) : QColor(Qt::gray);
        if (selected)
            painter->fillRect(option.rect, focused ? QColor(Qt::black) : inactive);
        const QColor base = option.palette.color(QPalette::Base);

        QRect rect = option.rect.adjusted(2, 0, 0, 0);
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        if (!icon.isNull()) {
            const QRect iconRect(rect.left(), rect.top() + (rect.height() - 16) / 2, 16, 16);
            icon.paint(painter, iconRect);
            rect.setLeft(iconRect.right() + 4);
        }

        const QColor selectedColor = focused ? QColor(255, 255, 0) : QColor(255, 255, 255);
        QFont caption = option.font;
        caption.setPointSize(selected ? 9 : 8);
        caption.setBold(index.data(BoldRole).toBool());
        caption.setUnderline(hot);
        painter->setFont(caption);
        painter->setPen(
            selected ? selectedColor
                     : themedText(rgbColor(index.data(ColorRole).toUInt()), base, option.palette));
        const QString name = index.data(Qt::DisplayRole).toString();
        QRect used;
        painter->drawText(rect, Qt::AlignVCenter | Qt::TextSingleLine, name, &used);

        const QString info = index.data(InfoRole).toString();
        if (!info.trimmed().isEmpty()) {
            QFont staticFont = option.font;
            staticFont.setPointSize(selected ? 9 : 8);
            staticFont.setUnderline(hot);
            painter->setFont(staticFont);
            painter->setPen(selected ? selectedColor
                                     : themedText(QColor(0, 0, 255), base, option.palette));
            const QRect rest = rect.adjusted(used.width() + 4, 0, 0, 0);
            painter->drawText(
                rest, Qt::AlignVCenter | Qt::TextSingleLine, QStringLiteral("(%1)").arg(info));
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Measured in 9 points and bold, the widest style that paint uses, so a node does not
        // outgrow its width when selected. The added 28 pixels make room for the inset, the icon
        // and the gaps.
        QFont font = option.font;
        font.setPointSize(9);
        font.setBold(true);
        const QFontMetrics metrics(font);
        QString text = index.data(Qt::DisplayRole).toString();
        const QString info = index.data(InfoRole).toString();
        if (!info.trimmed().isEmpty())
            text += QStringLiteral(" (%1)").arg(info);
        return QSize(metrics.horizontalAdvance(text) + 28, RowHeight);
    }
};

// Typing searches every node, also those inside collapsed groups, in tree order from the
// focused one; keys typed in quick succession extend the search text.
class ExplorerTreeWidget : public QTreeWidget
{
public:
    using QTreeWidget::QTreeWidget;

    void keyboardSearch(const QString &search) override
    {
        if (search.isEmpty())
            return;
        // The timer is invalid until the first key, which therefore starts a new search. It
        // restarts at each key, so the limit applies to the pause between two keys, not to the
        // whole word.
        const bool extend
            = m_typed.isValid() && m_typed.elapsed() < QApplication::keyboardInputInterval();
        m_search = extend ? m_search + search : search;
        m_typed.start();

        QList<QTreeWidgetItem *> items;
        for (QTreeWidgetItemIterator it(this); *it; ++it)
            items.append(*it);
        const qsizetype from = std::max<qsizetype>(0, items.indexOf(currentItem()));
        // A longer search may stay on the current node; a new one moves on.
        const qsizetype first = extend ? from : from + 1;
        for (qsizetype i = 0; i < items.size(); ++i) {
            // The modulo wraps the search: with 10 nodes and the current one at 8, a new search
            // tries 9, 0, 1 and so on, ending with 8 itself. An empty tree never enters the loop,
            // so nothing is divided by zero.
            QTreeWidgetItem *item = items.at((first + i) % items.size());
            if (item->text(0).startsWith(m_search, Qt::CaseInsensitive)) {
                setCurrentItem(item);
                return;
            }
        }
    }

private:
    QString m_search;
    QElapsedTimer m_typed;
};

// The text the editor's lines end with.
} // namespace

Tfrm_welk_ObjectExplorer::Tfrm_welk_ObjectExplorer(QWidget *parent)
    : ExplorerFrame(parent)
{
    setObjectName(QStringLiteral("frm_welk_ObjectExplorer"));
    Tree = new ExplorerTreeWidget(this);
    Tree->setObjectName(QStringLiteral("Tree"));
    Tree->setColumnCount(1);
    Tree->header()->hide();
    Tree->setItemDelegate(new NodeDelegate(Tree));
    Tree->setUniformRowHeights(true);
    Tree->setRootIsDecorated(true);
    Tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    Tree->setAllColumnsShowFocus(true);
    Tree->setMouseTracking(true);
    Tree->viewport()->setAttribute(Qt::WA_Hover);
    Tree->setExpandsOnDoubleClick(true);
    Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    QPalette palette = Tree->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    // Selection black while the tree has the focus, grey otherwise (branch area included).
    palette.setColor(QPalette::Active, QPalette::Highlight, Qt::black);
    palette.setColor(QPalette::Inactive,
                     QPalette::Highlight,
                     isDarkPalette(palette) ? QColor(Qt::gray).darker(160) : QColor(Qt::gray));
    Tree->setPalette(palette);
    Tree->setIconSize(QSize(16, 16));
    Tree->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Tree);

    const WindowHost *main = mainWindow();
    const auto toolbarIcon = [main](int index) {
        return main ? main->ToolbarImages.icon(index) : QIcon();
    };

    acRefresh = new QAction(toolbarIcon(ToolbarImage::Refresh), QStringLiteral("Refresh"), this);
    acRefresh->setShortcut(QKeySequence(Qt::Key_F5));
    acRefresh->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(acRefresh);
    acScriptSELECT = new QAction(QStringLiteral("SELECT"), this);
    acScriptDELETE = new QAction(QStringLiteral("DELETE"), this);
    acScriptDROP = new QAction(QStringLiteral("DROP"), this);
    acProperties
        = new QAction(toolbarIcon(ToolbarImage::Properties), QStringLiteral("Properties..."), this);

    ObjectMenu = new QMenu(this);
    ObjectMenu->addAction(acRefresh);
    ObjectMenu->addSeparator();
    pmScriptAs = ObjectMenu->addMenu(QStringLiteral("Script As..."));
    pmScriptAs->addAction(acScriptSELECT);
    pmScriptAs->addAction(acScriptDELETE);
    pmScriptAs->addAction(acScriptDROP);
    ObjectMenu->addSeparator();
    ObjectMenu->addAction(acProperties);
    ObjectMenu->setDefaultAction(acProperties);

    connect(acRefresh, &QAction::triggered, this, guarded(this, [this] { cmRefresh(); }));
    const std::pair<QAction *, int> scripts[] = {{acScriptSELECT, skScriptSelect},
                                                 {acScriptDELETE, skScriptDelete},
                                                 {acScriptDROP, skScriptDrop}};
    for (const auto &[action, tag] : scripts)
        connect(action, &QAction::triggered, this, guarded(this, [this, tag = tag] {
                    acScriptExecute(tag);
                }));
    connect(
        acProperties, &QAction::triggered, this, guarded(this, [this] { acPropertiesExecute(); }));
    connect(ObjectMenu, &QMenu::aboutToShow, this, [this] { ObjectMenuPopup(); });
    // The double click acts also while the command is disabled (no connection).
    connect(Tree, &QTreeWidget::itemDoubleClicked, this, guarded(this, [this] {
                acPropertiesExecute();
            }));
    connect(Tree, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (QTreeWidgetItem *item = Tree->itemAt(pos))
            Tree->setCurrentItem(item);
        ObjectMenu->popup(Tree->viewport()->mapToGlobal(pos));
    });
    connect(Tree, &QAbstractItemView::entered, this, [this] {
        Tree->viewport()->setCursor(Qt::PointingHandCursor);
    });
    connect(Tree, &QAbstractItemView::viewportEntered, this, [this] {
        Tree->viewport()->unsetCursor();
    });
}

Tfrm_welk_ObjectExplorer::~Tfrm_welk_ObjectExplorer() = default;

WindowHost *Tfrm_welk_ObjectExplorer::mainWindow() const
{
    if (auto *main = dynamic_cast<WindowHost *>(window()))
        return main;
    return WindowHost::current();
}

void Tfrm_welk_ObjectExplorer::FormCreate()
{
    cmRefresh();
}

void Tfrm_welk_ObjectExplorer::cmRefresh()
{
    const BusyCursor busy;
    RebuildTree();
}

ExplorerNode Tfrm_welk_ObjectExplorer::nodeOf(const QTreeWidgetItem *item)
{
    // Copies back what fillItems stored, without the children. A null item gives a default node.
    ExplorerNode node;
    if (!item)
        return node;
    node.Name = item->text(0);
    node.Info = item->data(0, InfoRole).toString();
    node.ImageIndex = item->data(0, ImageRole).toInt();
    node.Color = item->data(0, ColorRole).toUInt();
    node.Bold = item->data(0, BoldRole).toBool();
    node.Kind = TObjectKind(item->data(0, KindRole).toInt());
    node.Schema = item->data(0, SchemaRole).toString();
    node.ObjectName = item->data(0, ObjectNameRole).toString();
    return node;
}

int Tfrm_welk_ObjectExplorer::levelOf(const QTreeWidgetItem *item)
{
    // Top-level items are level 0, their children 1. Null also gives 0, so callers check the item
    // first.
    int level = 0;
    for (const QTreeWidgetItem *up = item ? item->parent() : nullptr; up; up = up->parent())
        ++level;
    return level;
}

void Tfrm_welk_ObjectExplorer::fillItems(QTreeWidgetItem *parent,
                                         const std::vector<ExplorerNode> &nodes)
{
    const WindowHost *main = mainWindow();
    for (const ExplorerNode &node : nodes) {
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(Tree);
        item->setText(0, node.Name);
        if (main)
            item->setIcon(0, main->ilObjects.icon(node.ImageIndex));
        item->setData(0, InfoRole, node.Info);
        item->setData(0, ImageRole, node.ImageIndex);
        item->setData(0, ColorRole, node.Color);
        item->setData(0, BoldRole, node.Bold);
        item->setData(0, KindRole, int(node.Kind));
        item->setData(0, SchemaRole, node.Schema);
        item->setData(0, ObjectNameRole, node.ObjectName);
        fillItems(item, node.children);
    }
}

QTreeWidgetItem *Tfrm_welk_ObjectExplorer::itemAt(const ExplorerTree::Path &path) const
{
    QTreeWidgetItem *item = nullptr;
    // Path {0, 2, 5} means child 5 of child 2 of the first top-level item; an empty path gives
    // null. Paths fit only while the items mirror m_tree, as they do right after fillItems.
    for (const int index : path)
        item = item ? item->child(index) : Tree->topLevelItem(index);
    return item;
}

void Tfrm_welk_ObjectExplorer::RebuildTree()
{
    // Without a focused node this is an empty name of kind okDatabase, as no node has.
    const ExplorerNode focused = nodeOf(Tree->currentItem());

    struct UpdateGuard
    {
        QTreeWidget *tree;
        explicit UpdateGuard(QTreeWidget *t)
            : tree(t)
        {
            tree->setUpdatesEnabled(false);
            tree->blockSignals(true);
        }
        ~UpdateGuard()
        {
            tree->blockSignals(false);
            tree->setUpdatesEnabled(true);
        }
    } update(Tree);
    Tree->clear();
    m_tree.clear();

    Tdm_welk_Main &dm = *dm_welk_Main;
    m_tree.rebuild(dm.Database, dm.ConnectionProperties);
    fillItems(nullptr, m_tree.roots());
    if (dm.Database.connected() && Tree->topLevelItemCount() > 0)
        Tree->topLevelItem(0)->setExpanded(true);

    const std::optional<ExplorerTree::Path> path = m_tree.findSame(focused);
    QTreeWidgetItem *item = path ? itemAt(*path) : nullptr;
    Tree->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    if (!item) {
        Tree->clearSelection();
        return;
    }
    item->setExpanded(true);
    for (QTreeWidgetItem *up = item->parent(); up; up = up->parent())
        up->setExpanded(true);
    Tree->scrollToItem(item, QAbstractItemView::PositionAtTop);
    item->setSelected(true);
}

void Tfrm_welk_ObjectExplorer::UpdatePropertiesEnabled()
{
    acProperties->setEnabled(dm_welk_Main && dm_welk_Main->Database.connected());
}

void Tfrm_welk_ObjectExplorer::acPropertiesExecute()
{
    const QTreeWidgetItem *item = Tree->currentItem();
    if (!item || levelOf(item) == 1)
        return;
    if (WindowHost *main = mainWindow()) {
        const ExplorerNode node = nodeOf(item);
        main->OpenObject(node.object(), node.Name);
    }
}

void Tfrm_welk_ObjectExplorer::ObjectMenuPopup()
{
    const QTreeWidgetItem *item = Tree->currentItem();
    // Scripts are offered for tables at level 2 only. Hiding the menuAction removes the submenu's
    // entry from the parent menu. This is decided at each opening, because the current node may
    // have changed.
    pmScriptAs->menuAction()->setVisible(item && levelOf(item) == 2
                                         && nodeOf(item).Kind == okTable);
}

void Tfrm_welk_ObjectExplorer::acScriptExecute(int tag)
{
    const QTreeWidgetItem *item = Tree->currentItem();
    WindowHost *main = mainWindow();
    if (!item || !main)
        return;
    const ExplorerNode node = nodeOf(item);
    const WindowHost::ScriptHandler &handler = WindowHost::scriptHandler();
    if (!handler)
        return;
    handler(*main, [&node, tag] {
        QApplication::clipboard()->setText(scriptStatement(
            dm_welk_Main->Database, TScriptKind(tag), node.Schema, node.ObjectName));
    });
}

bool Tfrm_welk_ObjectExplorer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Tree && event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Goes through the action, so Enter does nothing while it is disabled. The event is not
        // consumed here; the base class result decides whether the tree gets it.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && acProperties->isEnabled())
            acProperties->trigger();
    }
    return ExplorerFrame::eventFilter(watched, event);
}
