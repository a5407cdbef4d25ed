/*
 * Script text is held with LF breaks in memory and written as UTF-8 with CRLF, and both directions
 * pass through toLf() so that mixed breaks come out uniform. Plain reads and writes report failure
 * by throwing; the autosave pair turns it into an empty text or a returned message.
 */
#include "scripts/script_file.h"

#include "session/safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString &what, const QString &path, const QString &reason)
{
    throw std::runtime_error(QStringLiteral("%1 %2: %3").arg(what, path, reason).toStdString());
}

QString toLf(const QString &text)
{
    if (!text.contains(QLatin1Char('\r')))
        return text;
    QString result = text;
    // Pairs go before lone CRs, or "a\r\nb" would gain an empty line.
    result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

QByteArray toCrLf(const QString &text)
{
    QString result = toLf(text);
    // A missing last break is added, so "a" is written as "a\r\n"; an empty text stays empty.
    if (!result.isEmpty() && !result.endsWith(QLatin1Char('\n')))
        result += QLatin1Char('\n');
    result.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return result.toUtf8();
}

} // namespace

QString readScriptFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot open file"), path, file.errorString());
    const QByteArray bytes = file.readAll();
    // readAll() can return partial data on an error, which must not pass for the whole script.
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("Cannot read file"), path, file.errorString());
    return toLf(QString::fromUtf8(bytes));
}

void writeScriptFile(const QString &path, const QString &text)
{
    writeFileSafely(path, toCrLf(text));
}

QString loadAutosave(const QString &path)
{
    try {
        return readScriptFile(path);
    } catch (...) {
        return QString();
    }
}

QString saveAutosave(const QString &path, const QString &text) noexcept
{
    try {
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeScriptFile(path, text);
        // An empty result means the save succeeded.
        return QString();
    } catch (const DbError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    }
}
