#pragma once

#include <QObject>

#include <functional>

class QAction;
class QActionGroup;
class QMenu;
class QWidget;
class TextControl;

// The "Edit" and "Selection Mode" submenus of the editor windows' context menus, acting on
// the window's active text control. The shortcuts are shown in the menu; the control itself
// handles the keys.
class TextEditMenu : public QObject
{
    Q_OBJECT

public:
    using Target = std::function<TextControl *()>;

    TextEditMenu(QWidget *owner, Target target);

    QMenu *editMenu() const { return m_editMenu; }
    QMenu *selectionMenu() const { return m_selectionMenu; }

    // Copy and Cut with a selection, Paste when the control can paste, Undo and Redo when it
    // can, Clear All and Select All with a control; always everything when allEnabled. The
    // item of the control's selection mode is checked.
    void updateStates(bool allEnabled);

    QAction *Undo = nullptr;
    QAction *Redo = nullptr;
    QAction *Copy = nullptr;
    QAction *Cut = nullptr;
    QAction *Paste = nullptr;
    QAction *ClearAll = nullptr;
    QAction *SelectAll = nullptr;
    QAction *ModeNormal = nullptr;
    QAction *ModeLine = nullptr;
    QAction *ModeColumn = nullptr;

private:
    QAction *addItem(QMenu *menu,
                     const QString &caption,
                     const QKeySequence &shortcut,
                     std::function<void(TextControl &)> act);

    Target m_target;
    QMenu *m_editMenu = nullptr;
    QMenu *m_selectionMenu = nullptr;
    QActionGroup *m_modes = nullptr;
};
