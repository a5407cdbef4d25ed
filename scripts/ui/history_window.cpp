/*
 * Shows the recorded statements as editable text and keeps that text current. The constructor
 * builds the text control, status line, actions, menu and search dialog, then loads the history
 * and installs the history's onAdded callback, through which insertEntry puts later entries at the
 * top. The dialog's signals lead to dialogFind and dialogReplace, which search Buffer with the
 * dialog's options; Find next goes to dialogFind directly. The listener pointer records which
 * window owns the callback, and the destructor relies on it.
 */
#include "scripts/ui/history_window.h"

#include "common/ui/error_guard.h"
#include "common/ui/main_images.h"
#include "common/ui/message_boxes.h"
#include "common/ui/text_control.h"
#include "common/ui/theme.h"
#include "common/ui/window_host.h"
#include "common/ui/window_parts.h"
#include "scripts/history_service.h"
#include "scripts/query_history.h"
#include "scripts/ui/find_replace_dialog.h"
#include "scripts/ui/text_edit_menu.h"
#include "session/data_module.h"

#include "common/ui/qscintilla.h"

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

// The window that receives new entries: the one opened last. A closed window may be deleted
// only after its successor was opened.
Twnd_welk_History *listener = nullptr;

QColor historyPaper()
{
    return themedBackground(QColor(243, 242, 241), QGuiApplication::palette());
}

// Gives all styles one font, paper and text colour, then colours two of them separately. Each ink
// goes through editorText with the current paper and palette, except the plain black text of a
// light theme. The palette is read once, at the call.
QsciLexerProperties *historyLexer(QObject *parent)
{
    const QFont font = TextControl::fixedFont(10);
    const QPalette palette = QGuiApplication::palette();
    const QColor paper = historyPaper();
    const auto ink = [&](const QColor &light) {
        return editorText(light, paper, palette);
    };
    const QColor text = isDarkPalette(palette) ? ink(palette.color(QPalette::Text)) : Qt::black;
    auto *lexer = new QsciLexerProperties(parent);
    lexer->setDefaultFont(font);
    // Style -1 stands for every style, so these blanket calls must come before the Section and
    // Comment colours, which they would otherwise overwrite.
    lexer->setFont(font, -1);
    lexer->setDefaultPaper(paper);
    lexer->setPaper(paper, -1);
    lexer->setDefaultColor(text);
    lexer->setColor(text, -1);
    // Entry headers are in square brackets: the section lines.
    lexer->setColor(ink(QColor(0, 0, 128)), QsciLexerProperties::Section);
    lexer->setColor(ink(QColor(0, 128, 0)), QsciLexerProperties::Comment);
    return lexer;
}

} // namespace

Twnd_welk_History::Twnd_welk_History(QWidget *parent)
    : ChildWindow(parent)
{
    setObjectName(QStringLiteral("wnd_welk_History"));

    Buffer = new TextControl(this);
    Buffer->setObjectName(QStringLiteral("Buffer"));
    Buffer->setupEditing(10, 4);
    Buffer->setLexer(historyLexer(Buffer));
    Buffer->setPaper(historyPaper());
    Buffer->remapKeys();

    sb = new QStatusBar(this);
    sb->setObjectName(QStringLiteral("sb"));
    sb->setSizeGripEnabled(false);
    m_caretPanel = statusPanel(sb);
    m_otherPanel = statusPanel(sb);
    sb->addWidget(m_caretPanel);
    sb->addWidget(m_otherPanel, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Buffer, 1);
    layout->addWidget(sb);

    const auto make = [this](const QString &caption, int image, const QKeySequence &shortcut) {
        auto *action = new QAction(caption, this);
        action->setIcon(toolbarImages().icon(image));
        action->setIconVisibleInMenu(true);
        action->setShortcut(shortcut);
        // The shortcuts work only while the focus is inside this window, so other windows can use
        // the same keys. Adding the action to the window itself makes them work while the menu is
        // closed.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
        return action;
    };
    acFind
        = make(QStringLiteral("Find..."), ToolbarImage::Find, QKeySequence(Qt::CTRL | Qt::Key_F));
    acReplace = make(QStringLiteral("Replace..."), -1, QKeySequence(Qt::CTRL | Qt::Key_R));
    acFindnext = make(QStringLiteral("Find next"), -1, QKeySequence(Qt::Key_F3));
    connect(acFind, &QAction::triggered, this, guarded(this, [this] { cmFind(); }));
    connect(acReplace, &QAction::triggered, this, guarded(this, [this] { cmFind(); }));
    connect(acFindnext, &QAction::triggered, this, guarded(this, [this] { cmFindnext(); }));

    EditMenu = new TextEditMenu(this, [this] { return Buffer; });
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    PopupMenu->addMenu(EditMenu->editMenu());
    PopupMenu->addSeparator();
    PopupMenu->addAction(acFind);
    PopupMenu->addAction(acReplace);
    PopupMenu->addAction(acFindnext);
    PopupMenu->addSeparator();
    PopupMenu->addMenu(EditMenu->selectionMenu());
    connect(PopupMenu, &QMenu::aboutToShow, this, [this] { EditMenu->updateStates(true); });
    Buffer->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Buffer, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        PopupMenu->popup(Buffer->mapToGlobal(pos));
    });

    rd = new FindReplaceDialog(this);
    connect(rd, &FindReplaceDialog::findRequested, this, guarded(this, [this] { dialogFind(); }));
    connect(rd, &FindReplaceDialog::replaceRequested, this, [this](bool all) {
        guardedCall(this, [this, all] { dialogReplace(all); });
    });

    connect(Buffer, &QsciScintilla::cursorPositionChanged, this, [this] { refreshStatusLine(); });
    connect(Buffer, &QsciScintilla::selectionChanged, this, [this] { refreshStatusLine(); });
    connect(Buffer, &QsciScintilla::textChanged, this, [this] { refreshStatusLine(); });

    // Without the data module the window stays empty and takes no new entries.
    if (dm_welk_Main) {
        Buffer->setText(dm_welk_Main->HistoryList.join(QLatin1Char('\n')));
        // Loading the text must not count as an edit, or Undo could take the history out of the
        // window.
        Buffer->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
        // The callback holds a bare pointer to this window, so it must be removed before the
        // window is gone. A window opened later overwrites it, and the earlier one then gets no
        // further entries.
        programHistory().onAdded = [this](const QStringList &lines) {
            insertEntry(lines);
        };
        listener = this;
    }
    setClientSize(QSize(600, 400));
    refreshStatusLine();
}

Twnd_welk_History::~Twnd_welk_History()
{
    // Once a later window has taken over, the callback is that window's; clearing it here would
    // cut off its entries.
    if (listener != this)
        return;
    listener = nullptr;
    if (QueryHistory *history = existingProgramHistory())
        history->onAdded = nullptr;
}

// The line break goes after the entry only when text follows it: "[a]" and "x" give "[a]\nx" in an
// empty buffer, but "[a]\nx\n" before older text, whose header thus keeps a line of its own.
void Twnd_welk_History::insertEntry(const QStringList &lines)
{
    QString text = lines.join(QLatin1Char('\n'));
    if (Buffer->length() > 0)
        text += QLatin1Char('\n');
    Buffer->insertAt(text, 0, 0);
}

QString Twnd_welk_History::caretStatusText() const
{
    return m_caretPanel->text();
}

// Fits the caret panel to its text, with 10 pixels to spare and the frame on both sides: a text 80
// wide with a frame of 1 gives 80 + 10 + 2 = 92.
void Twnd_welk_History::refreshStatusLine()
{
    m_caretPanel->setText(Buffer->statusText());
    const int frame = 2 * m_caretPanel->frameWidth();
    m_caretPanel->setFixedWidth(m_caretPanel->fontMetrics().horizontalAdvance(m_caretPanel->text())
                                + 10 + frame);
    sb->update();
}

// Serves Find and Replace alike. The word at the caret takes the place of the dialog's previous
// search text, while the replacement text is kept.
void Twnd_welk_History::cmFind()
{
    rd->setFindText(Buffer->wordAtCaret());
    rd->showDialog();
}

// Repeats the search with the dialog's present text and options, without showing it. The downward
// direction is set in the dialog itself, so it also holds for later searches started there.
void Twnd_welk_History::cmFindnext()
{
    rd->setSearchDown(true);
    dialogFind();
    Buffer->setFocus();
}

void Twnd_welk_History::dialogFind()
{
    if (!Buffer->find(rd->options()))
        informationBox(this, QStringLiteral("Text not found."));
}

// A result of 0 is reported as not found; any other result ends without a message.
void Twnd_welk_History::dialogReplace(bool all)
{
    if (Buffer->replace(rd->options(), rd->replaceText(), all) == 0)
        informationBox(this, QStringLiteral("Text not found."));
}
