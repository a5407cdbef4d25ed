/*
 * Shows one stored procedure's parameters as rows of a list and their number in the status bar.
 * The constructor builds the page and gives the parameter reader the data module's connection. A
 * load reads the parameters first, then clears and refills the list, and ends in the tab handler
 * that writes the count. That order is what keeps the old rows when the read throws. The delegate
 * draws each cell and takes the hover state from the view, so the list must track the mouse.
 */
#include "browse/ui/proc_window.h"

#include "common/ui/busy_cursor.h"
#include "common/ui/main_images.h"
#include "common/ui/theme.h"
#include "common/ui/window_host.h"
#include "session/data_module.h"
#include "session/db_error.h"
#include "session/field_type_names.h"
#include "session/reconnect.h"
#include "session/stored_proc.h"

#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QColor ListBackground(235, 234, 225);

// Every cell on the list's background; the row under the mouse underlined in the hot-light
// colour, the others in black.
class ParameterDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The base paint calls this for each cell, so the colours and the underline set here are what
    // it draws. The base version runs first because it fills the option from the model and would
    // overwrite them.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const bool hot = option->state & QStyle::State_MouseOver;
        const QColor background = themedBackground(ListBackground, option->palette);
        option->backgroundBrush = background;
        option->font.setUnderline(hot);
        // The text colour is worked out against the background already adapted to the theme, so
        // the pair stays readable together.
        const QColor text = hot ? option->palette.color(QPalette::Link) : QColor(Qt::black);
        option->palette.setColor(QPalette::Text, themedText(text, background, option->palette));
    }

    void paint(QPainter *painter,
               const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The cell comes first; its background would otherwise cover the lines.
        QStyledItemDelegate::paint(painter, option, index);
        // Grid lines.
        painter->save();
        // The view uses one painter for many cells, so the pen is changed between save and
        // restore. Only the right and bottom edges are drawn, which leaves a single line between
        // neighbours.
        painter->setPen(QColor(192, 192, 192));
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }
};

} // namespace

Twnd_welk_Proc::Twnd_welk_Proc(QWidget *parent)
    : ChildWindow(parent)
{
    setObjectName(QStringLiteral("wnd_welk_Proc"));
    setClientSize(QSize(825, 613));
    // The member has the same name as its class, hence the leading colons. The reader gets the
    // address of the data module's connection, so the data module must exist before this window is
    // created.
    StoredProc = std::make_unique<::StoredProc>(&dm_welk_Main->Database);

    pc = new QTabWidget(this);
    pc->setObjectName(QStringLiteral("pc"));
    tsParameters = new QWidget(pc);
    auto *line = new QFrame(tsParameters);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    ParList = new QTreeWidget(tsParameters);
    ParList->setObjectName(QStringLiteral("ParList"));
    ParList->setRootIsDecorated(false);
    ParList->setUniformRowHeights(true);
    ParList->setSelectionBehavior(QAbstractItemView::SelectRows);
    ParList->setSelectionMode(QAbstractItemView::SingleSelection);
    ParList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ParList->setSortingEnabled(false);
    // Without tracking the view hears of mouse moves only while a button is down, and the delegate
    // would miss the hover state.
    ParList->setMouseTracking(true);
    ParList->viewport()->setAttribute(Qt::WA_Hover);
    ParList->setItemDelegate(new ParameterDelegate(ParList));
    QPalette palette = ParList->palette();
    // The delegate paints cells only; the palette gives the empty area below the last row the same
    // background.
    palette.setColor(QPalette::Base, themedBackground(ListBackground, palette));
    ParList->setPalette(palette);
    ParList->setHeaderLabels({QStringLiteral("#"),
                              QStringLiteral("Name"),
                              QStringLiteral("Direction"),
                              QStringLiteral("Type")});
    const int widths[] = {20, 100, 100, 100};
    for (int c = 0; c < 4; ++c)
        ParList->header()->resizeSection(c, widths[c]);
    ParList->header()->setSectionsClickable(false);
    auto *pageLayout = new QVBoxLayout(tsParameters);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(line);
    pageLayout->addWidget(ParList);
    pc->addTab(tsParameters, QStringLiteral(" Parameters "));

    sb = new QStatusBar(this);
    sb->setSizeGripEnabled(false);
    const int panelWidths[] = {250, 50};
    for (int i = 0; i < 2; ++i) {
        m_panels[i] = new QLabel(sb);
        m_panels[i]->setFixedWidth(panelWidths[i]);
        sb->addWidget(m_panels[i]);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pc);
    layout->addWidget(sb);

    // Connected after the tab is added: adding the first tab changes the current page, and
    // pcChange would then write to panels that do not exist yet.
    connect(pc, &QTabWidget::currentChanged, this, [this] { pcChange(); });
}

// Defined here because the header only declares the reader's class, and the unique_ptr needs the
// complete type to delete it.
Twnd_welk_Proc::~Twnd_welk_Proc() = default;

QString Twnd_welk_Proc::directionText(int direction)
{
    switch (direction) {
    case 1:
        return QStringLiteral("Input");
    case 2:
        return QStringLiteral("Output");
    case 3:
        return QStringLiteral("Input/Output");
    case 4:
        return QStringLiteral("Return value");
    default:
        return QStringLiteral("<unknown>");
    }
}

QString Twnd_welk_Proc::statusText(int panel) const
{
    return panel >= 0 && panel < 2 ? m_panels[panel]->text() : QString();
}

// A size of -1 passes false as the last argument and leaves the size out; 0 and above pass true.
QString Twnd_welk_Proc::typeText(const ProcParam &param)
{
    return DataTypeName(param.type, param.size, param.size >= 0);
}

void Twnd_welk_Proc::LoadProcedureParameters(const DbObject &object)
{
    const BusyCursor busy;
    ObjectName = object.caption();
    Tdm_welk_Main &dm = *dm_welk_Main;
    // Both this step and the refresh after it may throw, and both come before the list is touched.
    // Only setting the name is inside the reconnect wrapper.
    runReconnectingOnce(dm.Database,
                        [&] { StoredProc->setProcedureName(object.schema, object.name); });
    StoredProc->refreshParameters();

    const WindowHost *main = WindowHost::current();
    // Without a main window the rows get an empty icon.
    const QIcon icon = main ? main->ilObjects.icon(ObjectImage::Field) : QIcon();
    ParList->setUpdatesEnabled(false);
    ParList->clear();
    const QList<ProcParam> &params = StoredProc->parameters();
    for (int i = 0; i < params.size(); ++i) {
        const ProcParam &param = params.at(i);
        auto *row = new QTreeWidgetItem(ParList);
        row->setIcon(0, icon);
        // The number is the place in the parameter list counted from 0, so the first of three
        // parameters shows 0 and the last 2.
        row->setText(0, QString::number(i));
        row->setText(1, param.name);
        row->setText(2, directionText(param.direction));
        row->setText(3, typeText(param));
    }
    ParList->setUpdatesEnabled(true);
    // Called directly, since new rows do not change the tab and so send no signal that would
    // update the count.
    pcChange();
}

void Twnd_welk_Proc::pcChange()
{
    if (pc->currentWidget() == tsParameters)
        m_panels[0]->setText(QStringLiteral("Count: %1").arg(ParList->topLevelItemCount()));
}
