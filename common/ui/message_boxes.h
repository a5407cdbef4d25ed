#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The program's standard message boxes. The texts are the callers'.

// Question icon, Yes and No; caption "Confirmation" unless one is given. True for Yes.
bool confirmationBox(QWidget *parent, const QString &text, const QString &caption = QString());
// Question icon, Yes, No and Cancel (Escape means Cancel); caption "Confirmation" unless one is
// given. True for Yes, false for No, nothing for Cancel.
std::optional<bool>
confirmationCancelBox(QWidget *parent, const QString &text, const QString &caption = QString());
// Warning icon, OK, caption "Warning".
void warningBox(QWidget *parent, const QString &text);
// Error icon, OK, caption "Error".
void errorBox(QWidget *parent, const QString &text);
// Information icon, OK, caption "Information" unless one is given.
void informationBox(QWidget *parent, const QString &text, const QString &caption = QString());
// The application's error box for an error no command handled: error icon, OK, the
// application's display name as caption, the error's text.
void applicationErrorBox(QWidget *parent, const QString &text);

enum class MessageKind {
    Confirmation,
    ConfirmationCancel,
    Warning,
    Error,
    ApplicationError,
    Information
};

struct ShownMessage
{
    MessageKind kind = MessageKind::Error;
    QString caption;
    QString text;
};

// A handler's answer: a bool is Yes or No; cancel() is Cancel where the box offers it (a box
// without Cancel reads it as No).
class MessageAnswer
{
public:
    MessageAnswer(bool yes) // NOLINT: a handler returns plain bools
        : m_answer(yes)
    {}
    static MessageAnswer cancel() { return MessageAnswer(std::nullopt); }
    std::optional<bool> value() const { return m_answer; }

private:
    explicit MessageAnswer(std::optional<bool> answer)
        : m_answer(answer)
    {}
    std::optional<bool> m_answer;
};

// Replaces the dialogs, so that tests can see what would be shown and answer it. The handler
// returns the answer of a confirmation (true = Yes); other kinds ignore it. An empty handler
// brings the dialogs back.
using MessageHandler = std::function<MessageAnswer(const ShownMessage &)>;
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
