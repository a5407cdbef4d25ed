/*
 * Checks how the statements of a run are recorded and turned back into a script. The statements
 * come from the real splitter, so their texts and spans are the ones a run would see. A record is
 * opened by started() and closed by ended() or, when an error cut the run short, by finish();
 * notRun() adds one that was never opened. The later checks read what the earlier calls left in
 * the same outline, so the order of the calls matters.
 */
#include "scripts/run_outline.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Pulls statements until next() gives an empty optional, which is how the splitter says that the
// script has ended.
std::vector<SqlStatement> splitAll(const QString &script)
{
    std::vector<SqlStatement> statements;
    ScriptSplitter splitter(script);
    while (std::optional<SqlStatement> statement = splitter.next())
        statements.push_back(std::move(*statement));
    return statements;
}

// Drops spans and numbers so that two lists can be compared by text alone; asScript() may put a
// statement on another line than the source had.
QStringList texts(const std::vector<SqlStatement> &statements)
{
    QStringList out;
    for (const SqlStatement &statement : statements)
        out << statement.text;
    return out;
}

TEST(RunOutline, AsScriptSplitsIntoTheSameTexts)
{
    // Bodies, dollar quotes with ';' and a trailing '$', quoted names, a text ending in a
    // word that a ';' right after it would not end.
    const std::vector<SqlStatement> statements = splitAll(QStringLiteral(
        "create function f() returns int as $$ select 1; $$ language sql;\n"
        "create function g() returns text as $a$ x $$ ; $a$ language sql;\n"
        "create trigger tr after insert on t begin\n  insert into u values (1); select 2;\nend;\n"
        "create function h() returns int language sql begin atomic select 1; end;\n"
        "select \"a;b\", [c;d], 'e;f' from t\r\n  where x = $1;\n"
        "select 'last'"));
    // The four create statements, the select with quoted names and the last select: six. A ';'
    // inside a body, a dollar quote, a name or a string must not add to them.
    ASSERT_EQ(statements.size(), 6u);
    const QString script = RunOutline::asScript(statements);
    EXPECT_EQ(texts(splitAll(script)), texts(statements));
    // The source ends without a ';'. The script gets one, with CR LF, so that another statement
    // could follow.
    EXPECT_TRUE(script.endsWith(QStringLiteral("select 'last';\r\n")));
    EXPECT_TRUE(script.contains(QStringLiteral("$$ select 1; $$ language sql;\r\n")));
    // No statements give an empty script, not a lone line break.
    EXPECT_EQ(RunOutline::asScript({}), QString());
}

TEST(RunOutline, RecordsEachStatementAndWhatRunsAgain)
{
    RunOutline outline;
    const std::vector<SqlStatement> statements = splitAll(
        QStringLiteral("select 1;\nselect 2;\nselect 3;\nselect 4;\n"
                       "select '123456789012345678901234567890123456789012345678901234567890"
                       "12345678901234567890xyz' as long\n  from t;"));
    // The second argument comes back as bufferLine. The outcome begins with the statement's
    // number, counted from 1, while at() counts from 0.
    outline.started(statements[0], 1);
    outline.ended({1, StatementStatus::Done, 1, 5});
    outline.started(statements[1], 8);
    outline.ended({2, StatementStatus::Failed, -1, 2});
    outline.started(statements[2], 12);
    outline.ended({3, StatementStatus::Cancelled, 10, 7});
    // No ended() follows for this one: finish() has to close it.
    outline.started(statements[3], 20);
    // An error that ends the run leaves its statement failed.
    EXPECT_EQ(outline.finish(), 3);
    outline.notRun(statements[4]);

    ASSERT_EQ(outline.size(), 5);
    const StatementStatus expected[] = {StatementStatus::Done,
                                        StatementStatus::Failed,
                                        StatementStatus::Cancelled,
                                        StatementStatus::Failed,
                                        StatementStatus::NotRun};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(outline.at(i).status, expected[i]) << i;
    EXPECT_EQ(outline.at(1).bufferLine, 8);
    EXPECT_EQ(outline.at(0).rows, 1);
    EXPECT_EQ(outline.at(4).rows, -1);
    EXPECT_EQ(outline.at(4).bufferLine, 0);
    EXPECT_EQ(outline.at(4).statement.span.line, 5);
    // Its first line has 100 characters: 8 up to the quote, 80 digits and 12 more. The record
    // holds FirstLineChars of them.
    EXPECT_EQ(outline.at(4).firstLine.size(), RunOutline::FirstLineChars);
    EXPECT_TRUE(outline.at(4).firstLine.startsWith(QStringLiteral("select '1234")));
    // The cut comes before the CR as well, so no stray '\r' is shown.
    EXPECT_EQ(RunOutline::firstLineOf(QStringLiteral("a b\r\nc")), QStringLiteral("a b"));
    // Only statements 2 and 4 count, the latter closed by finish(); a cancelled statement and one
    // that never ran are no failures.
    EXPECT_EQ(outline.failedCount(), 2);
    EXPECT_EQ(texts(outline.failedStatements()),
              (QStringList{QStringLiteral("select 2"), QStringLiteral("select 4")}));
    EXPECT_EQ(outline.failedStatements().at(1).span.line, 4);
    // The argument is an index from 0, so 3 gives the fourth and the fifth statement, whether they
    // ran or not.
    EXPECT_EQ(outline.statementsFrom(3).size(), 2u);
    EXPECT_EQ(outline.statementsFrom(3).at(1).text, statements[4].text);

    // Past the budget only the texts of failed statements stay, once they have ended.
    RunOutline budget(10);
    // Each of these texts has 8 characters. The first fits into the budget of 10; with the second
    // it would be 16, so that text goes.
    budget.started(statements[0], 1);
    budget.ended({1, StatementStatus::Done, 1, 5});
    budget.started(statements[1], 2);
    budget.ended({2, StatementStatus::Done, 1, 5});
    budget.started(statements[2], 3);
    budget.ended({3, StatementStatus::Failed, -1, 2});
    budget.notRun(statements[4]);
    // Dropped texts leave empty entries, so positions in the list still match those in the
    // outline.
    EXPECT_EQ(texts(budget.statementsFrom(0)),
              (QStringList{
                  QStringLiteral("select 1"), QString(), QStringLiteral("select 3"), QString()}));
    // The first line is held apart from the text and outlives it, so the outline can still show
    // the statement.
    EXPECT_EQ(budget.at(1).firstLine, QStringLiteral("select 2"));
    EXPECT_EQ(texts(budget.failedStatements()), QStringList{QStringLiteral("select 3")});

    outline.clear();
    EXPECT_EQ(outline.size(), 0);
    EXPECT_EQ(outline.failedCount(), 0);
}

} // namespace
