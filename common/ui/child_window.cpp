/*
 * Ties a child widget to the QMdiSubWindow that is its parent. Title changes go out as
 * captionChanged, a requested size resizes the frame, and a close request must pass mayClose()
 * before closing is emitted.
 */
#include "common/ui/child_window.h"

#include "common/ui/error_guard.h"

#include <QCloseEvent>
#include <QEvent>
#include <QMdiSubWindow>

ChildWindow::ChildWindow(QWidget *parent)
    : QWidget(parent)
{}

ChildWindow::~ChildWindow() = default;

QString ChildWindow::className() const
{
    // The plain class name: a class in a namespace still answers to its own name.
    const QString name = QString::fromLatin1(metaObject()->className());
    // For "a::Wnd" colons is 1, so mid(3) leaves "Wnd".
    const qsizetype colons = name.lastIndexOf(QLatin1String("::"));
    return colons < 0 ? name : name.mid(colons + 2);
}

QMdiSubWindow *ChildWindow::subWindow() const
{
    return qobject_cast<QMdiSubWindow *>(parentWidget());
}

QSize ChildWindow::sizeHint() const
{
    // A default QSize is invalid, so the layout's hint, at least 560 x 380, counts until
    // setClientSize().
    if (m_clientSize.isValid())
        return m_clientSize;
    return QWidget::sizeHint().expandedTo(QSize(560, 380));
}

void ChildWindow::setClientSize(const QSize &size)
{
    // Stored before the frame is asked, since sizeHint() answers from it.
    m_clientSize = size;
    updateGeometry();
    if (QMdiSubWindow *frame = subWindow())
        frame->resize(frame->sizeHint());
}

void ChildWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowTitleChange)
        Q_EMIT captionChanged(windowTitle());
}

void ChildWindow::closeEvent(QCloseEvent *event)
{
    bool allowed = false;
    // A failure while asking counts as "no": the window stays open.
    guardedCall(this, [&] { allowed = mayClose(); });
    if (!allowed) {
        event->ignore();
        return;
    }
    Q_EMIT closing(this);
    event->accept();
}
