#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A string literal, quoted name, dollar quote or statement body that is never closed. The
// script cannot be split past it.
class SplitError : public std::exception
{
public:
    explicit SplitError(QString message, bool atStatementStart = false)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
        , m_atStatementStart(atStatementStart)
    {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }
    // True when the unclosed quote is the first character of the remaining script: the first
    // character of the script or the one right after the previous statement's delimiter.
    bool atStatementStart() const noexcept { return m_atStatementStart; }

private:
    QString m_message;
    QByteArray m_utf8;
    bool m_atStatementStart;
};
