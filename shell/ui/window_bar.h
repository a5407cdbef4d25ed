#pragma once

#include "shell/window_bar_layout.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QWidget>

class ChildWindow;
class ImageList;
class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;

// How the bar looks; the defaults are those of a plain button group.
struct WindowBarAppearance
{
    int ButtonWidth = 100;
    int ButtonHeight = 22;
    bool FullSize = false; // one button per row
    bool ShowCaptions = true;
    bool AutoSize = false; // the height follows the number of rows
    QColor HotButtonColor = QColor(198, 211, 239);
    QColor SelectedButtonColor;                     // invalid: the info-tip background
    QColor RegularButtonColor;                      // invalid: the button face lightened by 15
    QColor EdgeButtonColor = QColor(160, 160, 164); // invalid: a darker shade of the fill
    bool GlassButtonStyle = false;
    QColor GlassButtonColor = Qt::white;
    int TextIndent = 5;
    QFont Font;
    QColor FontColor = Qt::black;
};

// The window bar below the main window's tool bar: one button per child window, in the order
// they were opened. The active window's button is selected; a click activates its window; the
// height grows by rows of buttons. Its context menu acts on the window whose button was under
// the mouse when a mouse button was last pressed on the bar.
class TMDIButtonGroup : public QWidget
{
    Q_OBJECT

public:
    // `form` must be a window with an MDI area and no bar yet; otherwise std::runtime_error.
    // The bar is not yet placed: put it into the form (Twnd_welk_Main::setWindowBar).
    explicit TMDIButtonGroup(QWidget *form);
    ~TMDIButtonGroup() override;

    void setAppearance(const WindowBarAppearance &appearance);
    const WindowBarAppearance &appearance() const { return m_appearance; }
    // Button pictures (not owned; must outlive the bar). Null: no pictures.
    void setImages(const ImageList *images);

    // Appends a button for the window, selected, unless the window already has one.
    void addWindow(ChildWindow *window, int imageIndex, const QString &hint);
    // The window of the button; none for an index outside the items.
    ChildWindow *windowOfButton(int index) const;
    // Sets the caption of a button; an index outside the items is ignored.
    void renameButton(int index, const QString &text);
    // Every child window, from the last to the first, minimised (then arranged) or closed.
    void minimizeAll();
    void closeAll();

    int count() const { return int(m_items.size()); }
    QString buttonCaption(int index) const;
    QString buttonHint(int index) const;
    int buttonImage(int index) const;
    int selectedIndex() const { return m_selected; }
    // The button under the mouse when a mouse button was last pressed on the bar; -1: none.
    int buttonUnderMouse() const { return m_underMouse; }
    // Where a button is drawn, in the bar's coordinates.
    QRect buttonRect(int index) const;
    int indexAt(const QPoint &point) const;

    // The context menu with its title set for the button under the mouse ("<none>" without
    // one); exec() of the menu is left to the caller (the bar's own context menu event).
    QMenu *prepareContextMenu();
    QMenu *contextMenu() const { return m_menu; }
    QAction *acTitle = nullptr;
    QAction *acRestore = nullptr;
    QAction *acMinimize = nullptr;
    QAction *acMaximize = nullptr;
    QAction *acMinimizeAll = nullptr;
    QAction *acCloseAll = nullptr;
    QAction *acClose = nullptr;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Item
    {
        QString caption;
        QString hint;
        int imageIndex = -1;
        QObject *key = nullptr; // compared only: the window may be half destroyed
        QPointer<ChildWindow> window;
    };

    WindowBarMetrics metrics() const;
    int indexOf(const QObject *window) const;
    void updateHeight();
    void clickButton(int index);
    void activateWindow(ChildWindow *window);
    void onSubWindowActivated(QMdiSubWindow *frame);
    void onWindowDestroyed(QObject *window);
    void createMenu();
    QList<QMdiSubWindow *> framesLastToFirst() const;
    void drawButton(QPainter &painter, int index) const;
    QColor selectedColour() const;
    QColor regularColour() const;

    QMdiArea *m_mdiArea = nullptr;
    const ImageList *m_images = nullptr;
    WindowBarAppearance m_appearance;
    QList<Item> m_items;
    int m_selected = -1;
    int m_hot = -1;
    int m_pressed = -1;
    bool m_pressedInside = false;
    int m_underMouse = -1;
    QMenu *m_menu = nullptr;
    QPointer<ChildWindow> m_menuWindow;
};
