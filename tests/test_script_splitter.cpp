#include "common/text_rules.h"
#include "scripts/script_splitter.h"

#include <QRandomGenerator>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace {

QString q(const char *text)
{
    return QString::fromUtf8(text);
}

// Every statement of the script; also checks that the numbers count 1, 2, 3, ...
QStringList splitAll(const QString &script)
{
    ScriptSplitter splitter(script);
    QStringList texts;
    while (const std::optional<SqlStatement> statement = splitter.next()) {
        EXPECT_EQ(statement->number, texts.size() + 1) << script.toStdString();
        texts.append(statement->text);
    }
    EXPECT_EQ(splitter.count(), texts.size());
    EXPECT_FALSE(splitter.next().has_value()) << "end of script is final";
    return texts;
}

} // namespace

TEST(ScriptSplitter, Statements)
{
    struct Case
    {
        const char *script;
        std::vector<const char *> statements;
    } const cases[] = {
        {"select 1; select 2", {"select 1", "select 2"}},
        {"select 1 ;", {"select 1 "}},
        {"  select 1\n from t  ", {"select 1\r\n from t"}},
        {"select ';' from t; select 2", {"select ';' from t", "select 2"}},
        {"select 1 -- a; comment\nfrom t;", {"select 1 \r\nfrom t"}},
        {"select 1 // a; comment\r\nfrom t;", {"select 1 \r\nfrom t"}},
        {"select /* ; */ 1;", {"select  1"}},
        {"select/*x*/1", {"select1"}},
        {"select /* a\n ; b */ 1;", {"select  1"}},
        {"select 'it''s';", {"select 'it''s'"}},
        {"select [a;b] from t;", {"select [a;b] from t"}},
        {"select \"a;b\" from t;", {"select \"a;b\" from t"}},
        {"select \"a]\", [b\"] from t;", {"select \"a]\", [b\"] from t"}},
        {"select 'a--b', 'c/*d', \"e//f\";", {"select 'a--b', 'c/*d', \"e//f\""}},
        {"select 1 /* 'x */;", {"select 1 "}},
        {"select 1 -- it's\n;", {"select 1 \r\n"}},
        {"select 1;;select 2", {"select 1", "", "select 2"}},
        {"select 1; /* nothing */ ;", {"select 1", ""}},
        {"select 1;  \n-- end\n/* x */  ", {"select 1"}},
        {"select 1;\n\n", {"select 1"}},
        {"select 1\nfrom t;\nselect 2\n", {"select 1\r\nfrom t", "select 2"}},
        {"select 1\rfrom t\r\nwhere 2\n", {"select 1\r\nfrom t\r\nwhere 2"}},
        {"select 'a\nb'", {"select 'a\r\nb'"}},
        {"select * from t where id = :id or n = :'id';",
         {"select * from t where id = :id or n = :'id'"}},
        {"select 1 /* never closed ; select 2", {"select 1"}},
        {"select 1 -- last line without break", {"select 1"}},
        {"select a - b / c * d;", {"select a - b / c * d"}},
        {"select 1\ngo\nselect 2", {"select 1\r\ngo\r\nselect 2"}},
        {";", {""}},
        {"", {}},
        {" \t\r\n ", {}},
        {"-- only a comment\n/* and another */", {}},
    };
    for (const Case &c : cases) {
        QStringList expected;
        for (const char *statement : c.statements)
            expected.append(q(statement));
        EXPECT_EQ(splitAll(q(c.script)), expected) << c.script;
    }
}

TEST(ScriptSplitter, NormalisesLineBreaks)
{
    const struct
    {
        const char *script;
        const char *normalized;
    } cases[] = {
        {"", ""},
        {"a", "a\r\n"},
        {"a\nb", "a\r\nb\r\n"},
        {"a\rb\r", "a\r\nb\r\n"},
        {"a\r\n\r\n", "a\r\n\r\n"},
        {"\n\r", "\r\n\r\n"},
        {"\r\n\n\r\r\n", "\r\n\r\n\r\n\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ScriptSplitter(q(c.script)).normalized(), q(c.normalized)) << c.script;
}

TEST(ScriptSplitter, UnclosedQuoteStopsTheScript)
{
    const struct
    {
        const char *script;
        int statementsBefore;
        bool atStatementStart;
        const char *message;
    } cases[] = {
        {"'abc", 0, true, "No end quote (') found in SQL text for start quote (')"},
        {"select 1;[abc; select 2",
         1,
         true,
         "No end quote (]) found in SQL text for start quote ([)"},
        {"select 1; \"abc", 1, false, "No end quote (\") found in SQL text for start quote (\")"},
        {"select 1; select 'x' || 'abc; select 3",
         1,
         false,
         "No end quote (') found in SQL text for start quote (')"},
    };
    for (const auto &c : cases) {
        ScriptSplitter splitter(q(c.script));
        for (int i = 0; i < c.statementsBefore; ++i)
            ASSERT_TRUE(splitter.next().has_value()) << c.script;
        try {
            splitter.next();
            ADD_FAILURE() << "no error for " << c.script;
        } catch (const SplitError &error) {
            EXPECT_EQ(error.message(), q(c.message)) << c.script;
            EXPECT_STREQ(error.what(), c.message);
            EXPECT_EQ(error.atStatementStart(), c.atStatementStart) << c.script;
        }
        // The statement in progress is never handed out and nothing after it is read.
        EXPECT_FALSE(splitter.next().has_value()) << c.script;
        EXPECT_EQ(splitter.count(), c.statementsBefore);
    }
}

TEST(ScriptSplitter, ChoosesSelectionUnlessBlank)
{
    EXPECT_EQ(chooseScript(q("select 2"), q("select 1; select 2")), q("select 2"));
    EXPECT_EQ(chooseScript(q(" \r\n\t"), q("select 1")), q("select 1"));
    EXPECT_EQ(chooseScript(QString(), QString()), QString());
    EXPECT_EQ(chooseScript(QString(), q("  ")), q("  "));

    EXPECT_TRUE(isBlank(QString(QChar(0)) + q("\x1f \x01")));
    EXPECT_FALSE(isBlank(QString(QChar(0xA0)))); // only codes 0 to 32 count
    EXPECT_EQ(trimControl(QString(QChar(0)) + q(" a b\x7f\t")), q("a b\x7f"));
}

// A 100 MB script is split one statement at a time, in one pass.
TEST(ScriptSplitter, StreamsLargeScript)
{
    const QString unit = q("insert into t (id, name) values (123456, 'name; with a delimiter')"
                           " /* a block comment */ -- and a line comment\n;\n");
    constexpr int Statements = 1'000'000;
    QString script;
    script.reserve(unit.size() * Statements);
    for (int i = 0; i < Statements; ++i)
        script += unit;
    ASSERT_GE(script.size(), 100'000'000);

    const QString expected = q("insert into t (id, name) values (123456, 'name; with a delimiter')"
                               "  \r\n");
    ScriptSplitter splitter(script);
    script.clear();
    int count = 0;
    while (const std::optional<SqlStatement> statement = splitter.next()) {
        ++count;
        if (statement->text != expected || statement->number != count) {
            ADD_FAILURE() << "statement " << count << ": " << statement->text.toStdString();
            break;
        }
    }
    EXPECT_EQ(count, Statements);
}

TEST(ScriptSplitter, BinaryGarbageDoesNotCrash)
{
    QRandomGenerator random(20251214);
    for (int round = 0; round < 200; ++round) {
        QString script(int(random.bounded(1, 4000)), Qt::Uninitialized);
        for (QChar &c : script) {
            // Mostly NULs, breaks, quotes and comment starters, plus any other code unit
            // (lone surrogates included).
            static const char16_t interesting[]
                = {0, u'\r', u'\n', u';', u'\'', u'"', u'[', u']', u'-', u'/', u'*', 0xFF, 0xFFFF};
            c = random.bounded(3) == 0
                    ? QChar(char16_t(random.bounded(0x10000)))
                    : QChar(interesting[random.bounded(int(std::size(interesting)))]);
            if (round % 2 == 1 && (c == u'\'' || c == u'"' || c == u'['))
                c = QChar(u'x'); // let half of the scripts run past the first statement
        }
        ScriptSplitter splitter(script);
        try {
            while (const std::optional<SqlStatement> statement = splitter.next()) {
                const QString &text = statement->text;
                if (!text.isEmpty()) {
                    EXPECT_GT(text.front().unicode(), 32);
                }
                // Line breaks come through as whole CR LF pairs.
                for (qsizetype i = 0; i < text.size(); ++i) {
                    if (text[i] == u'\r') {
                        EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == u'\n');
                    }
                    if (text[i] == u'\n') {
                        EXPECT_TRUE(i > 0 && text[i - 1] == u'\r');
                    }
                }
            }
        } catch (const SplitError &) {
        }
        EXPECT_FALSE(splitter.next().has_value());
    }
}
