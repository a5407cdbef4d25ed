#pragma once

#include "common/object_kind.h"

#include <QSize>
#include <QString>
#include <QWidget>

#include <optional>

class QMdiSubWindow;

// Base of every child window of the main window (Twnd_welk_Query, Twnd_welk_Table, ...).
// A child lives inside a QMdiSubWindow of the main window's MDI area; the main window finds it
// by its class name (metaObject()->className(), so every subclass needs Q_OBJECT) and its
// caption (windowTitle). Closing the window asks mayClose() first.
class ChildWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ChildWindow(QWidget *parent = nullptr);
    ~ChildWindow() override;

    // The class name FindChild and OpenChild compare with (without a namespace).
    QString className() const;

    // Caption shown on the window's frame, the window bar and the Windows menu.
    QString caption() const { return windowTitle(); }
    void setCaption(const QString &caption) { setWindowTitle(caption); }

    // Index into the main window's window image list (icon, window bar button); -1 = none.
    int imageIndex() const { return m_imageIndex; }
    void setImageIndex(int index) { m_imageIndex = index; }

    // The settings path of the window's placement ("wnd_welk_Query"); empty keeps nothing.
    virtual QString placementPath() const { return QString(); }

    // Asked before the window closes, and before the main window closes. May ask the user.
    virtual bool mayClose() { return true; }

    // Refreshes the enabled state of the window's own commands; called whenever the program
    // becomes idle, for every child window.
    virtual void updateCommands() {}

    // The SQL editor receives its number here right after OpenChild created it.
    virtual void openEditor(int number) { Q_UNUSED(number) }

    // Object windows (table, view, procedure) are (re)loaded with the object here.
    virtual void loadObject(const DbObject &object) { Q_UNUSED(object) }

    // The object an object window was opened for (set by OpenObject); none for the others.
    const std::optional<DbObject> &object() const { return m_object; }
    void setObject(const DbObject &object) { m_object = object; }

    // The MDI frame around the window (none before it is added to the main window).
    QMdiSubWindow *subWindow() const;

    // The size the window asks for when it opens without a stored placement.
    QSize sizeHint() const override;
    void setClientSize(const QSize &size);

Q_SIGNALS:
    // The caption changed (the window bar follows it).
    void captionChanged(const QString &caption);
    // Closing was allowed; the window goes away next.
    void closing(ChildWindow *window);

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    int m_imageIndex = -1;
    QSize m_clientSize;
    std::optional<DbObject> m_object;
};
