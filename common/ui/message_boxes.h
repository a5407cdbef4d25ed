#pragma once

#include <QString>

#include <functional>

class QWidget;

// The program's standard message boxes. The texts are the callers'.

// Question icon, Yes and No; caption "Confirmation" unless one is given. True for Yes.
bool confirmationBox(QWidget *parent, const QString &text, const QString &caption = QString());
// Warning icon, OK, caption "Warning".
void warningBox(QWidget *parent, const QString &text);
// Error icon, OK, caption "Error".
void errorBox(QWidget *parent, const QString &text);
// Information icon, OK, caption "Information" unless one is given.
void informationBox(QWidget *parent, const QString &text, const QString &caption = QString());
// The application's error box for an error no command handled: error icon, OK, the
// application's display name as caption, the error's text.
void applicationErrorBox(QWidget *parent, const QString &text);

enum class MessageKind { Confirmation, Warning, Error, ApplicationError, Information };

struct ShownMessage
{
    MessageKind kind = MessageKind::Error;
    QString caption;
    QString text;
};

// Replaces the dialogs, so that tests can see what would be shown and answer it. The handler
// returns the answer of a confirmation (true = Yes); other kinds ignore it. An empty handler
// brings the dialogs back.
using MessageHandler = std::function<bool(const ShownMessage &)>;
void setMessageHandler(MessageHandler handler);

// Installs a handler for one scope and restores the previous one after it.
class ScopedMessageHandler
{
public:
    explicit ScopedMessageHandler(MessageHandler handler);
    ~ScopedMessageHandler();
    ScopedMessageHandler(const ScopedMessageHandler &) = delete;
    ScopedMessageHandler &operator=(const ScopedMessageHandler &) = delete;

private:
    MessageHandler m_previous;
};
