/*
 * Shows a modal message box, or hands its kind, caption and text to an installed handler, and
 * turns the outcome into an optional bool. The public box functions choose the kind and caption
 * and all go through show(). They share one process-wide handler, which show() looks up on each
 * call, so installing or restoring one takes effect from the next message on.
 */
#include "common/ui/message_boxes.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <utility>

namespace {

// The shared slot is created on first use, so it works even for a call made while other static
// objects are still being built. Returning a reference lets the setters replace it in place.
MessageHandler &handler()
{
    static MessageHandler instance;
    return instance;
}

// An empty result means Cancel and true means Yes; everything else, OK included, gives false,
// which the single-button callers ignore.
std::optional<bool>
show(QWidget *parent, MessageKind kind, const QString &caption, const QString &text)
{
    // Asked before a QMessageBox exists, so with a handler set the parent goes unused and no
    // dialog opens.
    if (handler())
        return handler()(ShownMessage{kind, caption, text}).value();

    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (kind) {
    case MessageKind::Confirmation:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Enter answers Yes. Escape answers No, because Qt falls back on the sole button with the
        // No role.
        box.setDefaultButton(QMessageBox::Yes);
        break;
    case MessageKind::ConfirmationCancel:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case MessageKind::Warning:
        box.setIcon(QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MessageKind::Information:
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MessageKind::Error:
    case MessageKind::ApplicationError:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    const int pressed = box.exec();
    if (pressed == QMessageBox::Cancel)
        return std::nullopt;
    return pressed == QMessageBox::Yes;
}

} // namespace

bool confirmationBox(QWidget *parent, const QString &text, const QString &caption)
{
    const QString title = caption.isEmpty() ? QStringLiteral("Confirmation") : caption;
    return show(parent, MessageKind::Confirmation, title, text).value_or(false);
}

std::optional<bool>
confirmationCancelBox(QWidget *parent, const QString &text, const QString &caption)
{
    const QString title = caption.isEmpty() ? QStringLiteral("Confirmation") : caption;
    return show(parent, MessageKind::ConfirmationCancel, title, text);
}

void warningBox(QWidget *parent, const QString &text)
{
    show(parent, MessageKind::Warning, QStringLiteral("Warning"), text);
}

void errorBox(QWidget *parent, const QString &text)
{
    show(parent, MessageKind::Error, QStringLiteral("Error"), text);
}

void informationBox(QWidget *parent, const QString &text, const QString &caption)
{
    const QString title = caption.isEmpty() ? QStringLiteral("Information") : caption;
    show(parent, MessageKind::Information, title, text);
}

void applicationErrorBox(QWidget *parent, const QString &text)
{
    // Not the main caption: that names the database, which says nothing about the error.
    show(parent, MessageKind::ApplicationError, QStringLiteral("Error"), text);
}

void setMessageHandler(MessageHandler newHandler)
{
    handler() = std::move(newHandler);
}

// Scopes nest like a stack: with A installed, a scope for B keeps A and puts it back at its end.
// They must end in reverse order of creation.
ScopedMessageHandler::ScopedMessageHandler(MessageHandler newHandler)
    : m_previous(std::exchange(handler(), std::move(newHandler)))
{}

// Overwrites whatever is current, so a handler set by setMessageHandler() inside the scope is
// dropped too.
ScopedMessageHandler::~ScopedMessageHandler()
{
    handler() = std::move(m_previous);
}
