/*
 * Builds two submenus whose items act on whichever text control a callback names at that moment.
 * Each item is made by one helper that wires its click to a small function taking the control, so
 * the menu keeps no control pointer between calls. Enabled states, check marks and the Undo and
 * Redo keys change only when updateStates runs, so it has to be called before the menus are shown.
 */
#include "scripts/ui/text_edit_menu.h"

#include "common/ui/error_guard.h"
#include "common/ui/text_control.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>

// The target is called without a check on each click and update, so it must hold a callable; it
// may return null when there is no control.
TextEditMenu::TextEditMenu(QWidget *owner, Target target)
    : QObject(owner)
    , m_target(std::move(target))
{
    m_editMenu = new QMenu(QStringLiteral("&Edit"), owner);
    Undo = addItem(m_editMenu,
                   QStringLiteral("&Undo"),
                   QKeySequence(Qt::ALT | Qt::Key_Backspace),
                   [](TextControl &c) { c.undo(); });
    Redo = addItem(m_editMenu,
                   QStringLiteral("&Redo"),
                   QKeySequence(Qt::CTRL | Qt::Key_Z),
                   [](TextControl &c) { c.redo(); });
    m_editMenu->addSeparator();
    Copy = addItem(m_editMenu,
                   QStringLiteral("&Copy"),
                   QKeySequence(Qt::CTRL | Qt::Key_Insert),
                   [](TextControl &c) { c.copy(); });
    Cut = addItem(m_editMenu,
                  QStringLiteral("Cu&t"),
                  QKeySequence(Qt::CTRL | Qt::Key_X),
                  [](TextControl &c) { c.cut(); });
    Paste = addItem(m_editMenu,
                    QStringLiteral("&Paste"),
                    QKeySequence(Qt::CTRL | Qt::Key_V),
                    [](TextControl &c) { c.paste(); });
    m_editMenu->addSeparator();
    ClearAll
        = addItem(m_editMenu, QStringLiteral("C&lear All"), QKeySequence(), [](TextControl &c) {
              c.clearAll();
          });
    SelectAll = addItem(m_editMenu,
                        QStringLiteral("Select &All"),
                        QKeySequence(Qt::CTRL | Qt::Key_A),
                        [](TextControl &c) { c.selectAll(); });

    m_selectionMenu = new QMenu(QStringLiteral("Selection &Mode"), owner);
    m_modes = new QActionGroup(this);
    m_modes->setExclusive(true);
    // The mode value is captured by copy because the click handler outlives this constructor.
    const auto mode = [this](const QString &caption, TextControl::SelectionMode value) {
        QAction *item = addItem(m_selectionMenu, caption, QKeySequence(), [value](TextControl &c) {
            c.setSelectionMode(value);
        });
        item->setCheckable(true);
        m_modes->addAction(item);
        return item;
    };
    ModeNormal = mode(QStringLiteral("&Normal"), TextControl::SelectionMode::Normal);
    ModeLine = mode(QStringLiteral("&Line"), TextControl::SelectionMode::Line);
    ModeColumn = mode(QStringLiteral("C&olumn"), TextControl::SelectionMode::Column);
    // Matches no control yet; updateStates moves the mark to the control's real mode.
    ModeNormal->setChecked(true);
}

QAction *TextEditMenu::addItem(QMenu *menu,
                               const QString &caption,
                               const QKeySequence &shortcut,
                               std::function<void(TextControl &)> act)
{
    auto *item = new QAction(caption, menu);
    item->setShortcut(shortcut);
    // Shown only: the text control handles the keys itself.
    item->setShortcutContext(Qt::WidgetShortcut);
    // The parent is the owner widget given to the constructor, so the cast finds it.
    auto *owner = qobject_cast<QWidget *>(parent());
    connect(item, &QAction::triggered, this, guarded(owner, [this, act = std::move(act)] {
                // Asked at click time, so the action reaches the control that is current then;
                // with null the click does nothing, which covers items enabled by allEnabled
                // alone.
                if (TextControl *control = m_target())
                    act(*control);
            }));
    menu->addAction(item);
    return item;
}

void TextEditMenu::updateStates(bool allEnabled)
{
    TextControl *control = m_target();
    const bool has = control != nullptr;
    // The keys shown are the keys the controls take now.
    const bool standard = TextControl::usesStandardEditingKeys();
    // Ctrl+Z changes sides: with standard keys it is Undo and Redo shows Ctrl+Y; otherwise it is
    // Redo and Undo shows Alt+Backspace.
    Undo->setShortcut(standard ? QKeySequence(Qt::CTRL | Qt::Key_Z)
                               : QKeySequence(Qt::ALT | Qt::Key_Backspace));
    Redo->setShortcut(standard ? QKeySequence(Qt::CTRL | Qt::Key_Y)
                               : QKeySequence(Qt::CTRL | Qt::Key_Z));
    // The has test comes before each use of the control, so a null one is not dereferenced.
    Undo->setEnabled(allEnabled || (has && control->isUndoAvailable()));
    Redo->setEnabled(allEnabled || (has && control->isRedoAvailable()));
    const bool selection = has && control->hasSelectedText();
    Copy->setEnabled(allEnabled || selection);
    Cut->setEnabled(allEnabled || selection);
    Paste->setEnabled(allEnabled || (has && control->canPaste()));
    ClearAll->setEnabled(allEnabled || has);
    SelectAll->setEnabled(allEnabled || has);
    // Without a control the mode mark stays where it was.
    if (!has)
        return;
    // setChecked emits toggled, not triggered, so marking a mode here does not set it on the
    // control again; the exclusive group clears the previous mark.
    switch (control->selectionMode()) {
    case TextControl::SelectionMode::Normal:
        ModeNormal->setChecked(true);
        break;
    case TextControl::SelectionMode::Line:
        ModeLine->setChecked(true);
        break;
    case TextControl::SelectionMode::Column:
        ModeColumn->setChecked(true);
        break;
    }
}
