#pragma once

#include "common/ui/child_window.h"

#include <QStringList>

class FindReplaceDialog;
class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class TextControl;
class TextEditMenu;

// The query history window: the history lines as editable text, newest entry at the top, with
// find, replace and edit commands. Edits change only the window's text, never the history.
// While it is open, every newly recorded statement appears at its top at once.
class Twnd_welk_History : public ChildWindow
{
    Q_OBJECT

public:
    explicit Twnd_welk_History(QWidget *parent = nullptr);
    ~Twnd_welk_History() override;

    QString placementPath() const override { return QStringLiteral("wnd_welk_History"); }

    // Puts an entry's lines (header first) at the top of the text.
    void insertEntry(const QStringList &lines);
    QString caretStatusText() const;

    void cmFind();
    void cmFindnext();

    TextControl *Buffer = nullptr;
    QStatusBar *sb = nullptr;
    QMenu *PopupMenu = nullptr;
    FindReplaceDialog *rd = nullptr;
    TextEditMenu *EditMenu = nullptr;
    QAction *acFind = nullptr;
    QAction *acReplace = nullptr;
    QAction *acFindnext = nullptr;

private:
    void refreshStatusLine();
    void dialogFind();
    void dialogReplace(bool all);

    QLabel *m_caretPanel = nullptr;
    QLabel *m_otherPanel = nullptr;
};
