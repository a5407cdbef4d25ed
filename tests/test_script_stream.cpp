#include "scripts/script_splitter.h"
#include "scripts/script_stream.h"

#include <QBuffer>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// A statement as "number|line:column-line:column|text".
QString describe(const SqlStatement &s)
{
    return QStringLiteral("%1|%2:%3-%4:%5|%6")
        .arg(s.number)
        .arg(s.span.line)
        .arg(s.span.column)
        .arg(s.span.endLine)
        .arg(s.span.endColumn)
        .arg(s.text);
}

// Each statement described, then "error: message" where the script cannot be split on.
QStringList splitWhole(const QString &script)
{
    QStringList out;
    ScriptSplitter splitter(script);
    try {
        while (const std::optional<SqlStatement> s = splitter.next())
            out << describe(*s);
    } catch (const SplitError &e) {
        out << QStringLiteral("error: ") + e.message();
    }
    return out;
}

QStringList splitStreamed(const QByteArray &bytes, qint64 block)
{
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    QStringList out;
    ScriptStream stream(device, block);
    try {
        while (const std::optional<SqlStatement> s = stream.next())
            out << describe(*s);
    } catch (const SplitError &e) {
        out << QStringLiteral("error: ") + e.message();
    }
    EXPECT_FALSE(stream.next().has_value());
    return out;
}

// Dollar quotes, trigger and routine bodies, comments and line breaks of every kind, and
// letters of two, three and four UTF-8 bytes: every block edge falls inside one of them for
// some block size.
const char *const Script
    = "-- a dump\r\n"
      "SET client_encoding = 'UTF8';\r"
      "CREATE FUNCTION f() RETURNS int AS $body$ select 1; -- ; $$ \n$body$ LANGUAGE sql;\n"
      "/* block ; comment */ insert into t values ('a;b', 'ünï €😀');\r\n"
      "CREATE TRIGGER tr AFTER INSERT ON t BEGIN\n  update t set x = 1; delete from u;\nEND;\n"
      "CREATE FUNCTION g() RETURNS int LANGUAGE sql BEGIN ATOMIC select 1; select 2; END;\n"
      "select \"we;ird\" from [x;y]; select $$a$$ || 'it''s';;\n"
      "select 'last' -- no delimiter";

TEST(ScriptStream, BlocksOfEverySizeGiveTheStatementsOfTheWholeScript)
{
    const QStringList cases[] = {
        {QString::fromUtf8(Script)},
        {QString::fromUtf8(Script) + QStringLiteral(";\n-- only a comment after it\n")},
        {QString::fromUtf8(Script) + QStringLiteral(";\nselect 'never closed")},
        {QString::fromUtf8(Script)
         + QStringLiteral(";\ncreate trigger t2 after insert on t begin "
                          "select 1;")},
        {QStringLiteral("\xfeff"
                        "select 1;\r")},
        // Breaks in runs: a CR that ends a block may be followed by another CR or an LF.
        {QStringLiteral("select 1;\r\r\nselect\n\r2;\r\rselect '\r\n\n';\n\r\r")},
        {QString()},
    };
    for (const QStringList &c : cases) {
        const QString script = c.first();
        const QStringList expected = splitWhole(script);
        ASSERT_FALSE(expected.isEmpty() && !script.isEmpty()) << script.toStdString();
        for (qint64 block = 1; block <= 64; ++block) {
            SCOPED_TRACE(block);
            ASSERT_EQ(splitStreamed(script.toUtf8(), block), expected) << script.toStdString();
        }
        EXPECT_EQ(splitStreamed(script.toUtf8(), 1 << 20), expected);
    }
}

TEST(ScriptStream, AStatementPastTheLimitEndsTheRead)
{
    // An endless run of NUL characters without a delimiter, as from /dev/zero.
    class Zeros : public QIODevice
    {
    public:
        qint64 delivered = 0;

    protected:
        qint64 readData(char *data, qint64 max) override
        {
            std::fill(data, data + max, '\0');
            delivered += max;
            return max;
        }
        qint64 writeData(const char *, qint64) override { return -1; }
    } zeros;
    zeros.open(QIODevice::ReadOnly);
    constexpr qsizetype Limit = 1 << 20; // the real limit is 256 MiB: the rule is the same
    ScriptStream stream(zeros, 64 << 10, Limit);
    try {
        stream.next();
        FAIL() << "an endless statement was handed out";
    } catch (const SplitError &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("more than 1 MiB")))
            << e.message().toStdString();
    }
    EXPECT_LE(zeros.delivered, qint64(2 * Limit));
    EXPECT_FALSE(stream.next().has_value());
}

} // namespace
