/*
 * Draws one button for each child window above the MDI area and keeps that row in step with the
 * windows. addWindow appends an item and connects to the window's caption and destroyed signals,
 * which rename or remove it; the MDI area's activation signal moves the selection. Painting, hit
 * testing and height all use metrics() and the same layout functions, so they agree on where a
 * button is. The mouse handlers keep their state as indexes into m_items, with -1 for none, and
 * those must be reset when an item goes. A click or a menu command acts on the window's frame.
 */
#include "shell/ui/window_bar.h"

#include "common/ui/child_window.h"
#include "common/ui/error_guard.h"
#include "common/ui/image_list.h"
#include "common/ui/main_images.h"
#include "common/ui/theme.h"
#include "shell/ui/main_window.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <stdexcept>

namespace {

constexpr int ImageSize = 16;
// Room above the buttons and below them, before the bevelled bottom edge.
constexpr int TopMargin = 1;
constexpr int BevelHeight = 2;

// Runs from the constructor's initialiser list, so an unsuitable form raises before the bar is set
// up. The new bar has no parent yet, so the search for an existing one cannot find the bar itself.
QMdiArea *mdiAreaOf(QWidget *form)
{
    if (!form || !form->isWindow())
        throw std::runtime_error("MDIButtonGroup can be put only on Form.");
    QMdiArea *area = nullptr;
    if (auto *main = qobject_cast<Twnd_welk_Main *>(form))
        area = main->mdiArea();
    else
        area = form->findChild<QMdiArea *>();
    if (!area)
        throw std::runtime_error("MDIButtonGroup can be put only on MDIForm.");
    if (form->findChild<TMDIButtonGroup *>())
        throw std::runtime_error("Only one MDIButtonGroup can be put on MDIForm.");
    return area;
}

// QColor ignores the alpha byte here, so a plain 0xRRGGBB value gives an opaque colour.
QColor fromRgb(std::uint32_t rgb)
{
    return QColor::fromRgb(QRgb(rgb));
}

std::uint32_t toRgb(const QColor &colour)
{
    // The mask drops alpha to suit glassRowColour, which works on bare RGB: QColor(226, 225, 219)
    // becomes 0xE2E1DB.
    return colour.rgb() & 0xFFFFFF;
}

// The platform's shadow shade: the luminance lowered by 50 (of 240).
QColor shadowOf(const QColor &colour)
{
    const QColor hsl = colour.toHsl();
    // Qt counts lightness to 255, so 50 of 240 becomes 53 in whole numbers. White, at 255, drops
    // to 202; a lightness of 30 stops at 0 instead of going negative.
    const int lightness = qMax(0, hsl.lightness() - 50 * 255 / 240);
    return QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), lightness);
}

} // namespace

TMDIButtonGroup::TMDIButtonGroup(QWidget *form)
    : QWidget(nullptr)
    , m_mdiArea(mdiAreaOf(form))
{
    setObjectName(QStringLiteral("MDIBG"));
    // Without tracking, move events arrive only while a button is held, and the hot button would
    // not follow the mouse.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover, false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The menu is made here, not on first use, because setImages walks its actions.
    createMenu();
    connect(m_mdiArea, &QMdiArea::subWindowActivated, this, &TMDIButtonGroup::onSubWindowActivated);
    updateHeight();
}

TMDIButtonGroup::~TMDIButtonGroup() = default;

void TMDIButtonGroup::setAppearance(const WindowBarAppearance &appearance)
{
    m_appearance = appearance;
    updateHeight();
    update();
}

void TMDIButtonGroup::setImages(const ImageList *images)
{
    // Only the pointer is kept, so the list must outlive the bar or be replaced first. Null is
    // allowed: menu icons are cleared and buttons are drawn without pictures.
    m_images = images;
    const QList<QAction *> actions = m_menu->actions();
    for (QAction *action : actions) {
        if (!action->isSeparator())
            action->setIcon(m_images ? m_images->icon(action->data().toInt()) : QIcon());
    }
    update();
}

// The single place where appearance becomes layout input. Drawing and hit testing would drift
// apart if one of them built its own.
WindowBarMetrics TMDIButtonGroup::metrics() const
{
    WindowBarMetrics m;
    m.buttonWidth = m_appearance.ButtonWidth;
    m.buttonHeight = m_appearance.ButtonHeight;
    m.fullSize = m_appearance.FullSize;
    m.autoSize = m_appearance.AutoSize;
    m.bevelBottom = true;
    return m;
}

QSize TMDIButtonGroup::sizeHint() const
{
    // At least one button wide, so a bar that has not been laid out yet still asks for a usable
    // size.
    const int width = qMax(m_appearance.ButtonWidth, this->width());
    return {width, barHeight(metrics(), width, count())};
}

QSize TMDIButtonGroup::minimumSizeHint() const
{
    return {0, barHeight(metrics(), width(), count())};
}

void TMDIButtonGroup::updateHeight()
{
    // Depends on the width and the number of items, so it is called after either changes.
    // updateGeometry() tells the surrounding layout about the new hint.
    setFixedHeight(barHeight(metrics(), width(), count()));
    updateGeometry();
}

void TMDIButtonGroup::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int height = barHeight(metrics(), width(), count());
    // Setting the height causes another resize event. The comparison ends that chain as soon as
    // the height fits the current width.
    if (height != this->height())
        updateHeight();
}

// ---- items -----------------------------------------------------------------------------------

int TMDIButtonGroup::indexOf(const QObject *window) const
{
    // The key is compared as a bare address and never followed, so the search also works for a
    // window that is already being destroyed.
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i).key == window)
            return i;
    }
    return -1;
}

void TMDIButtonGroup::addWindow(ChildWindow *window, int imageIndex, const QString &hint)
{
    // A null window or one already listed is ignored; a second entry would also connect its
    // signals twice.
    if (!window || indexOf(window) >= 0)
        return;
    Item item;
    item.caption = window->caption();
    item.hint = hint;
    item.imageIndex = imageIndex;
    item.key = window;
    item.window = window;
    m_items.append(item);
    // Signals reach every receiver, so the window's own handlers of these stay as they were.
    connect(window, &ChildWindow::captionChanged, this, [this, window](const QString &caption) {
        // The index is looked up at each change, not captured, because removing an earlier item
        // shifts the later ones. For a window no longer listed it is -1, which renameButton
        // ignores.
        renameButton(indexOf(window), caption);
    });
    connect(window, &QObject::destroyed, this, &TMDIButtonGroup::onWindowDestroyed);
    // The newest window counts as selected at once, without waiting for its activation signal:
    // with three items that is index 2.
    m_selected = int(m_items.size()) - 1;
    updateHeight();
    update();
}

ChildWindow *TMDIButtonGroup::windowOfButton(int index) const
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.at(index).window.data();
}

void TMDIButtonGroup::renameButton(int index, const QString &text)
{
    if (index < 0 || index >= m_items.size())
        return;
    m_items[index].caption = text;
    // A caption does not affect the layout, so repainting this one button is enough.
    update(buttonRect(index));
}

QString TMDIButtonGroup::buttonCaption(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index).caption : QString();
}

QString TMDIButtonGroup::buttonHint(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index).hint : QString();
}

int TMDIButtonGroup::buttonImage(int index) const
{
    // -1 stands for no image, and drawButton then leaves no room for one.
    return index >= 0 && index < m_items.size() ? m_items.at(index).imageIndex : -1;
}

void TMDIButtonGroup::onSubWindowActivated(QMdiSubWindow *frame)
{
    // Qt sends null when no subwindow is active, for instance when the application loses the
    // focus. The selection then stays as it was, and likewise for a frame whose widget is not in
    // the bar.
    if (!frame)
        return;
    const int index = indexOf(frame->widget());
    if (index < 0)
        return;
    m_selected = index;
    update();
}

void TMDIButtonGroup::onWindowDestroyed(QObject *window)
{
    // Whatever goes wrong here must not stop the window from going.
    try {
        const int index = indexOf(window);
        if (index < 0)
            return;
        m_items.removeAt(index);
        // A hot index still in range is kept until the next mouse move corrects it; one past the
        // end is dropped.
        if (m_hot >= count())
            m_hot = -1;
        // Indexes after the removed item have moved down by one: when 1 of 0 to 3 goes, the former
        // 2 is now 1. A kept pressed index could make the next release click the neighbour.
        m_pressed = -1;
        m_underMouse = -1;
        m_selected = -1;
        // While the main window tears down, the current frame may itself be half destroyed:
        // only a frame that is still a QMdiSubWindow is asked for its widget.
        QObject *current = m_mdiArea->currentSubWindow();
        if (auto *frame = qobject_cast<QMdiSubWindow *>(current))
            m_selected = indexOf(frame->widget());
        // Fewer items may need fewer rows, so the height is worked out again after the removal.
        updateHeight();
        update();
    } catch (...) {
    }
}

// ---- geometry and mouse ----------------------------------------------------------------------

QRect TMDIButtonGroup::buttonRect(int index) const
{
    if (index < 0 || index >= m_items.size())
        return {};
    const ButtonCell cell = buttonCell(metrics(), width(), index);
    // The layout functions count from the first row, so the margin is added here and taken off
    // again in indexAt. A cell at y 0 is drawn from y 1.
    return {cell.x, TopMargin + cell.y, cell.width, cell.height};
}

int TMDIButtonGroup::indexAt(const QPoint &point) const
{
    return buttonAt(metrics(), width(), count(), point.x(), point.y() - TopMargin);
}

void TMDIButtonGroup::mousePressEvent(QMouseEvent *event)
{
    // Recorded for any mouse button, since prepareContextMenu uses it to tell which window a right
    // click meant. Only the left button starts a press.
    m_underMouse = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        m_pressed = m_underMouse;
        m_pressedInside = m_pressed >= 0;
        update();
    }
    QWidget::mousePressEvent(event);
}

void TMDIButtonGroup::mouseMoveEvent(QMouseEvent *event)
{
    const int index = indexAt(event->position().toPoint());
    // Dragging off the pressed button draws it released, and returning presses it again; m_pressed
    // itself stays until the release.
    const bool inside = m_pressed >= 0 && index == m_pressed;
    // Moves within the same button change nothing, so the repaint is skipped.
    if (index != m_hot || inside != m_pressedInside) {
        m_hot = index;
        m_pressedInside = inside;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void TMDIButtonGroup::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_pressed >= 0) {
        // Copied because the pressed state is cleared before the click runs. Activating a window
        // can run other code, which then finds the bar at rest.
        const int pressed = m_pressed;
        m_pressed = -1;
        m_pressedInside = false;
        update();
        // A click counts only when the release lands on the button that was pressed, so dragging
        // away cancels it.
        if (indexAt(event->position().toPoint()) == pressed)
            guardedCall(this, [&] { clickButton(pressed); });
    }
    QWidget::mouseReleaseEvent(event);
}

void TMDIButtonGroup::leaveEvent(QEvent *event)
{
    // No move event arrives once the mouse is outside, so the highlight has to be removed here.
    if (m_hot != -1) {
        m_hot = -1;
        update();
    }
    QWidget::leaveEvent(event);
}

bool TMDIButtonGroup::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int index = indexAt(help->pos());
        const QString hint = buttonHint(index);
        // Outside the buttons the index is -1 and buttonHint returns an empty string, which takes
        // this branch. Passing the button's rectangle below lets Qt hide the tip when the mouse
        // leaves that button.
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), hint, this, buttonRect(index));
        return true;
    }
    return QWidget::event(event);
}

void TMDIButtonGroup::clickButton(int index)
{
    ChildWindow *window = windowOfButton(index);
    if (!window)
        return;
    // Selected directly, because activating a frame that is already active need not send the
    // signal that would do it.
    m_selected = index;
    update();
    activateWindow(window);
}

void TMDIButtonGroup::activateWindow(ChildWindow *window)
{
    QMdiSubWindow *frame = window->subWindow();
    if (!frame)
        return;
    // A minimised frame is restored first; activation alone would leave it as a title bar. The
    // focus then goes to the child itself, not its frame.
    if (frame->isMinimized())
        frame->showNormal();
    m_mdiArea->setActiveSubWindow(frame);
    frame->raise();
    window->setFocus(Qt::OtherFocusReason);
}

// ---- windows ---------------------------------------------------------------------------------

QList<QMdiSubWindow *> TMDIButtonGroup::framesLastToFirst() const
{
    // Activation history has the most recently active window last: the child order from the
    // last (back) to the first (front). Frames closed but not yet deleted are hidden.
    QList<QMdiSubWindow *> frames;
    const QList<QMdiSubWindow *> all = m_mdiArea->subWindowList(QMdiArea::ActivationHistoryOrder);
    for (QMdiSubWindow *frame : all) {
        if (!frame->isHidden())
            frames.append(frame);
    }
    return frames;
}

void TMDIButtonGroup::minimizeAll()
{
    // The list is taken once, since minimising frames changes the activation order it was built
    // from.
    const QList<QMdiSubWindow *> frames = framesLastToFirst();
    for (QMdiSubWindow *frame : frames)
        frame->showMinimized();
}

void TMDIButtonGroup::closeAll()
{
    const QList<QMdiSubWindow *> frames = framesLastToFirst();
    for (QMdiSubWindow *frame : frames) {
        const QPointer<QMdiSubWindow> alive(frame);
        if (alive)
            alive->close();
    }
}

// ---- context menu ----------------------------------------------------------------------------

void TMDIButtonGroup::createMenu()
{
    m_menu = new QMenu(this);
    const auto add = [this](const QString &text, int image) {
        QAction *action = m_menu->addAction(text);
        // The image index travels in the action's data, where setImages reads it later; no icons
        // are set here because the images arrive after construction.
        action->setData(image);
        return action;
    };
    acTitle = add(QStringLiteral("<none>"), WindowImage::Window);
    m_menu->addSeparator();
    acRestore = add(QStringLiteral("Restore"), WindowImage::Restore);
    acMinimize = add(QStringLiteral("Minimize"), WindowImage::Minimize);
    acMaximize = add(QStringLiteral("Maximize"), WindowImage::Maximize);
    m_menu->addSeparator();
    acMinimizeAll = add(QStringLiteral("Minimize All"), -1);
    acCloseAll = add(QStringLiteral("Close All"), -1);
    m_menu->addSeparator();
    acClose = add(QStringLiteral("Close"), WindowImage::Close);
    m_menu->setDefaultAction(acClose);

    // The five commands on one window do nothing while the title reads "<none>".
    const auto onWindow = [this](auto fn) {
        // The window is read from m_menuWindow when the command runs, not when it is connected, so
        // one set of connections serves whichever window the menu was last opened for. The inner
        // lambda holds its own copy of fn, as the outer call has long ended by then.
        return guarded(this, [this, fn] {
            if (ChildWindow *window = m_menuWindow.data()) {
                if (QMdiSubWindow *frame = window->subWindow())
                    fn(window, frame);
            }
        });
    };
    connect(acTitle,
            &QAction::triggered,
            this,
            onWindow([this](ChildWindow *window, QMdiSubWindow *) { activateWindow(window); }));
    connect(acRestore, &QAction::triggered, this, onWindow([](ChildWindow *, QMdiSubWindow *frame) {
                frame->showNormal();
            }));
    connect(acMinimize,
            &QAction::triggered,
            this,
            onWindow([](ChildWindow *, QMdiSubWindow *frame) { frame->showMinimized(); }));
    connect(acMaximize,
            &QAction::triggered,
            this,
            onWindow([](ChildWindow *, QMdiSubWindow *frame) { frame->showMaximized(); }));
    connect(acClose, &QAction::triggered, this, onWindow([](ChildWindow *, QMdiSubWindow *frame) {
                frame->close();
            }));
    connect(acMinimizeAll, &QAction::triggered, this, guarded(this, [this] { minimizeAll(); }));
    connect(acCloseAll, &QAction::triggered, this, guarded(this, [this] { closeAll(); }));
}

QMenu *TMDIButtonGroup::prepareContextMenu()
{
    m_menuWindow = windowOfButton(m_underMouse);
    QString title = m_menuWindow ? m_menuWindow->caption() : QStringLiteral("<none>");
    // '&' in a caption is text, not a mnemonic mark.
    acTitle->setText(title.replace(QLatin1Char('&'), QLatin1String("&&")));
    return m_menu;
}

void TMDIButtonGroup::contextMenuEvent(QContextMenuEvent *event)
{
    prepareContextMenu()->exec(event->globalPos());
}

// ---- drawing ---------------------------------------------------------------------------------

QColor TMDIButtonGroup::selectedColour() const
{
    // An invalid colour in the appearance means "take it from the palette", here and in
    // regularColour.
    if (m_appearance.SelectedButtonColor.isValid())
        return m_appearance.SelectedButtonColor;
    return QToolTip::palette().color(QPalette::ToolTipBase);
}

QColor TMDIButtonGroup::regularColour() const
{
    if (m_appearance.RegularButtonColor.isValid())
        return m_appearance.RegularButtonColor;
    const QColor face = palette().color(QPalette::Button);
    // A little lighter than the button face, with each channel capped: 200 becomes 215, while 245
    // stops at 255.
    return QColor(
        qMin(255, face.red() + 15), qMin(255, face.green() + 15), qMin(255, face.blue() + 15));
}

void TMDIButtonGroup::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    // The bevelled bottom edge.
    const int bottom = height() - BevelHeight;
    // Two one-pixel lines, dark above light, fill the BevelHeight rows at the bottom. In a bar 26
    // pixels high they lie at y 24 and 25.
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, bottom, width() - 1, bottom);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(0, bottom + 1, width() - 1, bottom + 1);
    for (int i = 0; i < m_items.size(); ++i)
        drawButton(painter, i);
}

void TMDIButtonGroup::drawButton(QPainter &painter, int index) const
{
    const Item &item = m_items.at(index);
    // Shrunk by one pixel on each side, which leaves a gap between neighbours. The clickable cell
    // stays at full size.
    const QRect rect = buttonRect(index).adjusted(1, 1, -1, -1);
    if (rect.isEmpty())
        return;
    painter.save();

    // Hot wins over selected, so the selected button changes colour under the mouse too. If the
    // chosen colour is invalid, neither fill nor edge is drawn and the bar's background shows
    // through.
    const QColor fill = index == m_hot        ? m_appearance.HotButtonColor
                        : index == m_selected ? selectedColour()
                                              : regularColour();
    if (fill.isValid()) {
        const QColor edge = m_appearance.EdgeButtonColor.isValid() ? m_appearance.EdgeButtonColor
                                                                   : shadowOf(fill);
        if (m_appearance.GlassButtonStyle) {
            const int rows = rect.height();
            // The gradient is drawn as one line per pixel row, with the colour computed from the
            // row's position in the button.
            for (int r = 0; r < rows; ++r) {
                const std::uint32_t colour = glassRowColour(
                    toRgb(fill), toRgb(m_appearance.GlassButtonColor), r, rows, height());
                painter.setPen(fromRgb(colour));
                painter.drawLine(rect.left(), rect.top() + r, rect.right(), rect.top() + r);
            }
        } else {
            painter.fillRect(rect, fill);
        }
        painter.setPen(edge);
        painter.setBrush(Qt::NoBrush);
        // An outline drawn with a one-pixel pen reaches one pixel past the rectangle's width and
        // height, so the size is reduced to keep the edge on the button.
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }

    const bool pressed = index == m_pressed && m_pressedInside;
    // FullSize moves the content right by 4 and a press by 1 more, so both together give 5. A
    // press also lowers it by 1, which makes the button look pushed in.
    const int shift = (m_appearance.FullSize ? 4 : 0) + (pressed ? 1 : 0);
    const int down = pressed ? 1 : 0;
    // Start of the text without a picture. With TextIndent 0, no shift and a left edge of 1 it is
    // 5; a picture would start at 4 and push the text to 22.
    int textLeft = rect.left() + m_appearance.TextIndent + 4 + shift;
    if (m_images && item.imageIndex >= 0 && item.imageIndex < m_images->count()) {
        // Centres the picture: 20 rows leave 2 above it. On a button lower than the picture the
        // offset stays 0 instead of going above the edge.
        const int top = rect.top() + qMax(0, (rect.height() - ImageSize) / 2) + down;
        const int left = rect.left() + 3 + shift;
        m_images->icon(item.imageIndex).paint(&painter, QRect(left, top, ImageSize, ImageSize));
        textLeft = left + ImageSize + m_appearance.TextIndent + 2;
    }

    if (m_appearance.ShowCaptions) {
        const QStringList lines = buttonCaptionLines(item.caption);
        QFont first = m_appearance.Font;
        QFont other = first;
        // Only the first caption line may be bold. Line height is still measured once, with the
        // first font, so the rows are evenly spaced.
        other.setBold(false);
        const int lineHeight = QFontMetrics(first).boundingRect(QStringLiteral("Wg")).height();
        const QList<int> tops = captionLineTops(rect.height(), int(lines.size()), lineHeight);
        const int right = rect.right() - 2;
        const int clipBottom = rect.bottom() - 1;
        // A dark palette's info-tip colour under the selected button takes a lighter text.
        painter.setPen(fill.isValid() ? themedText(m_appearance.FontColor, fill, palette())
                                      : m_appearance.FontColor);
        for (int i = 0; i < lines.size(); ++i) {
            const QFont &font = i == 0 ? first : other;
            painter.setFont(font);
            const QRect line(
                textLeft, rect.top() + tops.at(i) + down, right - textLeft + 1, lineHeight);
            // Keeps text inside the button, clear of the right and bottom edge. A caption line
            // that falls wholly below this area is skipped.
            const QRect clip = line.intersected(QRect(
                rect.left(), rect.top(), right - rect.left() + 1, clipBottom - rect.top() + 1));
            if (clip.isEmpty())
                continue;
            // Replaces the clip of the previous line; the restore() at the end removes it, so the
            // next button starts without one.
            painter.setClipRect(clip);
            // Shortened to the room available with an ellipsis at the end, measured in the font
            // this line is drawn in.
            const QString text
                = QFontMetrics(font).elidedText(lines.at(i), Qt::ElideRight, line.width());
            painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        }
    }
    painter.restore();
}
