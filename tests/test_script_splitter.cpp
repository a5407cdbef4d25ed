/*
 * Pins down how a script is cut into SQL statements: where each one ends, what its text looks
 * like, which place in the script it reports, and how an unclosed quote or body ends the run. Most
 * tests are tables of C string literals that go through q() into a ScriptSplitter, whose next() is
 * called until it returns an empty optional or throws SplitError. The splitter carries its
 * position and count between those calls, so a test that needs a fresh start builds a new one. The
 * remaining tests cover buffer sharing, the choice between a selection and the whole script, a
 * very large input and random input.
 */
#include "common/text_rules.h"
#include "scripts/script_splitter.h"

#include <QRandomGenerator>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Decoding as UTF-8 matters for rows such as the $ä$ tag, which holds a non-ASCII letter. The text
// ends at the first NUL, so tests that need a NUL character build it with QChar(0) instead.
QString q(const char *text)
{
    return QString::fromUtf8(text);
}

// Every statement of the script; also checks that the numbers count 1, 2, 3, ...
QStringList splitAll(const QString &script)
{
    // One splitter serves the whole loop because each call to next() goes on from where the
    // previous one stopped. A SplitError is not caught here, so a script that ends in an unclosed
    // quote fails the calling test.
    ScriptSplitter splitter(script);
    QStringList texts;
    while (const std::optional<SqlStatement> statement = splitter.next()) {
        // The number is compared before the text is appended, so the first statement is checked
        // against 0 + 1.
        EXPECT_EQ(statement->number, texts.size() + 1) << script.toStdString();
        texts.append(statement->text);
    }
    // The count covers just the statements handed out, so reaching the end of the script must not
    // raise it.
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
        // An empty list and a list with one empty string differ. A script of blanks or comments
        // alone yields no statement, while a lone ';' yields one whose text is empty.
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
        // A meta-command is its line, whatever follows it.
        {"\\c db\nselect 1;", {"\\c db", "select 1"}},
        {"select 1;\n  \\i x.sql\r\nselect 2; \\q", {"select 1", "\\i x.sql", "select 2", "\\q"}},
        {"-- go\n\\connect db; select 1", {"\\connect db; select 1"}},
        {"select 1 \\ 2;", {"select 1 \\ 2"}},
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
        // Dollar quotes are literals; quotes, comments and other tags inside are plain text.
        {"create function purge() returns void as $$ begin perform 1; delete from t; end $$ "
         "language plpgsql; select 2",
         {"create function purge() returns void as $$ begin perform 1; delete from t; end $$ "
          "language plpgsql",
          "select 2"}},
        {"select $body$ a; $$ b; $x$ c; $Body$ d; $body$; select 2",
         {"select $body$ a; $$ b; $x$ c; $Body$ d; $body$", "select 2"}},
        {"select $$it's \"a;b\" [c; -- no comment\n/* nor this; */$$;",
         {"select $$it's \"a;b\" [c; -- no comment\r\n/* nor this; */$$"}},
        {"select $_t9$;$_t9$, $ä$;$ä$; select 2", {"select $_t9$;$_t9$, $ä$;$ä$", "select 2"}},
        {"select '$$'; select 2", {"select '$$'", "select 2"}},
        // Not dollar quotes: positional parameters and '$' inside names.
        {"select $1, $2; select $1$; select 2", {"select $1, $2", "select $1$", "select 2"}},
        {"select a$b, x$$ from t$1; select y$$;", {"select a$b, x$$ from t$1", "select y$$"}},
        {"select $ $;$ a$;", {"select $ $", "$ a$"}},
        // Trigger bodies run from BEGIN to an END right after a ';'; a CASE ... END does not
        // close them.
        {"create trigger t_ai after insert on t begin\n"
         "  update t set ts = 1 where rowid = new.rowid;\n"
         "  insert into log values (case when new.a > 0 then 'p' else 'n' end);\n"
         "  select case new.a when 1 then 2 end;\n"
         "end;\nselect 2",
         {"create trigger t_ai after insert on t begin\r\n"
          "  update t set ts = 1 where rowid = new.rowid;\r\n"
          "  insert into log values (case when new.a > 0 then 'p' else 'n' end);\r\n"
          "  select case new.a when 1 then 2 end;\r\n"
          "end",
          "select 2"}},
        {"CREATE TEMP TRIGGER a BEFORE DELETE ON t WHEN old.begin > 0 BEGIN SELECT 1; END ; x",
         {"CREATE TEMP TRIGGER a BEFORE DELETE ON t WHEN old.begin > 0 BEGIN SELECT 1; END ", "x"}},
        {"create temporary trigger a after update on t begin update t set \"end\" = 1; "
         "delete from u; end if; end /* c */;",
         {"create temporary trigger a after update on t begin update t set \"end\" = 1; "
          "delete from u; end if; end "}},
        {"create trigger a after insert on t begin select 1; end",
         {"create trigger a after insert on t begin select 1; end"}},
        {"create trigger a after insert on t for each row execute function f(); select 2",
         {"create trigger a after insert on t for each row execute function f()", "select 2"}},
        {"begin; create table begin_end (a); end; select 1",
         {"begin", "create table begin_end (a)", "end", "select 1"}},
        {"create table t (a); create view v as select case when 1 then 2 end; end",
         {"create table t (a)", "create view v as select case when 1 then 2 end", "end"}},
        // SQL-standard function bodies.
        {"create function f(a int) returns int language sql\n"
         "begin atomic select a + 1; select case when a > 0 then 1 end; end; select f(1)",
         {"create function f(a int) returns int language sql\r\n"
          "begin atomic select a + 1; select case when a > 0 then 1 end; end",
          "select f(1)"}},
        {"CREATE OR REPLACE PROCEDURE p() LANGUAGE sql BEGIN ATOMIC INSERT INTO t VALUES (1); "
         "INSERT INTO t VALUES (2); END; CALL p()",
         {"CREATE OR REPLACE PROCEDURE p() LANGUAGE sql BEGIN ATOMIC INSERT INTO t VALUES (1); "
          "INSERT INTO t VALUES (2); END",
          "CALL p()"}},
        {"create procedure p() begin atomic end; select 1",
         {"create procedure p() begin atomic end", "select 1"}},
        {"create function f() returns int as 'begin; select 1; end' language sql; select 2",
         {"create function f() returns int as 'begin; select 1; end' language sql", "select 2"}},
    };
    for (const Case &c : cases) {
        QStringList expected;
        for (const char *statement : c.statements)
            expected.append(q(statement));
        // Comparing whole lists catches a missing, extra or reordered statement as well as a wrong
        // text.
        EXPECT_EQ(splitAll(q(c.script)), expected) << c.script;
    }
}

TEST(ScriptSplitter, StatementsKnowWhereTheyStandInTheScript)
{
    struct Case
    {
        const char *script;
        // The order in each entry is line, column, end line, end column. An empty statement has
        // equal start and end, as in {2, 0, 2, 0} for the ';' alone on its line.
        std::vector<ScriptSpan> spans;
    } const cases[] = {
        {"select 1; select 2", {{1, 0, 1, 8}, {1, 10, 1, 18}}},
        {"-- head\n/* a\nb */\n\n  select 1;\nselect 2;", {{5, 2, 5, 10}, {6, 0, 6, 8}}},
        {"select 'a\nb\nc' as x;\nselect 2", {{1, 0, 3, 7}, {4, 0, 4, 8}}},
        {"do $$\nbegin\nend\n$$;\n\nselect 1", {{1, 0, 4, 2}, {6, 0, 6, 8}}},
        {"select 1;\r\n\r\nselect\r\n 2;\r\n", {{1, 0, 1, 8}, {3, 0, 4, 2}}},
        {"select 1;\r\rselect 2;", {{1, 0, 1, 8}, {3, 0, 3, 8}}},
        {"select 1;\n;\n\\c db\nselect 2",
         {{1, 0, 1, 8}, {2, 0, 2, 0}, {3, 0, 3, 5}, {4, 0, 4, 8}}},
        {"create trigger t after insert on a begin\n insert into b values (1);\nend;\nselect 3;",
         {{1, 0, 3, 3}, {4, 0, 4, 8}}},
    };
    for (const Case &c : cases) {
        ScriptSplitter splitter(q(c.script));
        for (const ScriptSpan &expected : c.spans) {
            const std::optional<SqlStatement> statement = splitter.next();
            // The assertion leaves the test when a statement is missing, which keeps the
            // dereference below from touching an empty optional.
            ASSERT_TRUE(statement.has_value()) << c.script;
            const ScriptSpan &span = statement->span;
            // Comparing the four values as vectors makes a failure print all of them together.
            EXPECT_EQ(std::vector<int>({span.line, span.column, span.endLine, span.endColumn}),
                      std::vector<int>(
                          {expected.line, expected.column, expected.endLine, expected.endColumn}))
                << c.script << " #" << statement->number;
        }
        // One more call must find nothing, otherwise surplus statements would go unnoticed, since
        // the loop above runs over the expected spans only.
        EXPECT_FALSE(splitter.next().has_value()) << c.script;
    }

    // A selection that starts at line 10, column 4: its first line goes on from there.
    const ScriptSpan origin{10, 4, 0, 0};
    const ScriptSpan first = ScriptSpan{1, 2, 2, 3}.within(origin);
    const std::vector<int> firstPlace{first.line, first.column, first.endLine, first.endColumn};
    EXPECT_EQ(firstPlace, (std::vector<int>{10, 6, 11, 3}));
    // Nothing here lies on the first line of the selection, so the columns stay 1 and 5 and only
    // the line moves, from 3 to 12.
    const ScriptSpan later = ScriptSpan{3, 1, 3, 5}.within(origin);
    const std::vector<int> laterPlace{later.line, later.column, later.endLine, later.endColumn};
    EXPECT_EQ(laterPlace, (std::vector<int>{12, 1, 12, 5}));
    EXPECT_EQ((ScriptSpan{2, 1, 2, 3}.within(ScriptSpan{}).line), 2);
}

TEST(ScriptSplitter, EachStatementKnowsTheLineItsTextStartsOn)
{
    // Comments and blank lines before a statement are not its start; breaks of every kind count.
    ScriptSplitter splitter(q("select 1;\r\n\r\n-- note\n/* a\rb */  select\n2; select 3;\n\n"
                              "create trigger t after insert on x begin\n select 1;\n end;\r\n"
                              "\n  select 'a\nb'; select 5"));
    std::vector<int> lines;
    while (const std::optional<SqlStatement> statement = splitter.next())
        lines.push_back(statement->span.line);
    EXPECT_EQ(lines, (std::vector<int>{1, 5, 6, 8, 12, 13}));
}

// Each CR LF pair, lone CR or lone LF becomes one CR LF, and a non-empty script without a final
// break gets one. The order matters: "\n\r" is two breaks because only CR followed by LF forms a
// pair. An empty script stays empty.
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

// An error must not cost the statements before it: they come out normally, and only the call that
// reaches the unclosed quote or body throws.
TEST(ScriptSplitter, UnclosedQuoteStopsTheScript)
{
    const struct
    {
        const char *script;
        // The number of calls to next() that must succeed before the throwing one, and also the
        // final count.
        int statementsBefore;
        // True in the rows where the open quote is the very first character of the script or
        // directly follows the ';'. The row with a blank between the ';' and the quote expects
        // false, as do the rows where the statement has already begun.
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
        {"select 1; select $$abc; select 2",
         1,
         false,
         "No end quote ($$) found in SQL text for start quote ($$)"},
        {"$a$ x $A$ $b$; select 1",
         0,
         true,
         "No end quote ($a$) found in SQL text for start quote ($a$)"},
        {"select 1;\ncreate trigger a after insert on t begin delete from u; select 2;",
         1,
         false,
         "No END found in SQL text for the body that starts with BEGIN at line 2"},
        {"select 1; create trigger a after insert on t begin delete from u; end if;",
         1,
         false,
         "No END found in SQL text for the body that starts with BEGIN at line 1"},
        {"select 1;\n\ncreate function f() returns int language sql\nbegin atomic select 1;",
         1,
         false,
         "No END found in SQL text for the body that starts with BEGIN ATOMIC at line 4"},
    };
    for (const auto &c : cases) {
        ScriptSplitter splitter(q(c.script));
        for (int i = 0; i < c.statementsBefore; ++i)
            ASSERT_TRUE(splitter.next().has_value()) << c.script;
        try {
            // This call has to throw; the line after it is reached only when it did not.
            splitter.next();
            ADD_FAILURE() << "no error for " << c.script;
        } catch (const SplitError &error) {
            EXPECT_EQ(error.message(), q(c.message)) << c.script;
            // The same text must be available both as a QString and through the standard exception
            // interface.
            EXPECT_STREQ(error.what(), c.message);
            EXPECT_EQ(error.atStatementStart(), c.atStatementStart) << c.script;
        }
        // The statement in progress is never handed out and nothing after it is read.
        EXPECT_FALSE(splitter.next().has_value()) << c.script;
        // The failed statement is not counted, so the count still equals the number of statements
        // handed out.
        EXPECT_EQ(splitter.count(), c.statementsBefore);
    }
}

// A script handed over to the splitter is not held twice: its last statement shares the
// script's characters. A script the caller still holds stays as it was.
TEST(ScriptSplitter, LastStatementSharesAHandedOverScript)
{
    // The script already uses CR LF and has no comments, so the text of the last statement stands
    // in it unchanged and can be shared.
    const QString text = q("select 1;\r\n  select 'x' ;\r\n\r\n");
    QString handedOver = text;
    // Without this call handedOver would share its buffer with text, and the splitter would not be
    // the sole owner after the move.
    handedOver.detach();
    // Taken after the detach and before the move, since moving a QString hands over the buffer
    // itself and the address stays valid. constData() does not detach, unlike data().
    const QChar *buffer = handedOver.constData();
    ScriptSplitter splitter(std::move(handedOver));
    ASSERT_EQ(splitter.next()->text, q("select 1"));
    const SqlStatement last = *splitter.next();
    EXPECT_EQ(last.text, q("select 'x' "));
    // The offset is 8 characters of "select 1", the ';', CR LF and two blanks: 8 + 1 + 2 + 2 = 13.
    // Equal addresses prove that the characters were not copied.
    EXPECT_EQ(last.text.constData(), buffer + 13);
    EXPECT_FALSE(splitter.next().has_value());

    // Here the caller keeps a reference and the breaks are bare LF, so any change made in place
    // would show up in held.
    const QString held = q("select 1;\nselect 2\n");
    ScriptSplitter copying(held);
    EXPECT_EQ(copying.next()->text, q("select 1"));
    EXPECT_EQ(copying.next()->text, q("select 2"));
    EXPECT_EQ(held, q("select 1;\nselect 2\n"));
}

TEST(ScriptSplitter, ChoosesSelectionUnlessBlank)
{
    // The first argument is the selection and the second the whole script. The second is returned
    // as it is, even when it is blank itself.
    EXPECT_EQ(chooseScript(q("select 2"), q("select 1; select 2")), q("select 2"));
    EXPECT_EQ(chooseScript(q(" \r\n\t"), q("select 1")), q("select 1"));
    EXPECT_EQ(chooseScript(QString(), QString()), QString());
    EXPECT_EQ(chooseScript(QString(), q("  ")), q("  "));

    // The characters are 0, 31, 32 and 1, all within the range that counts as blank.
    EXPECT_TRUE(isBlank(QString(QChar(0)) + q("\x1f \x01")));
    EXPECT_FALSE(isBlank(QString(QChar(0xA0)))); // only codes 0 to 32 count
    // Trimming works on the two ends only, so the inner blank stays, and code 127 stops it because
    // it lies above 32.
    EXPECT_EQ(trimControl(QString(QChar(0)) + q(" a b\x7f\t")), q("a b\x7f"));
}

// A 100 MB script is split one statement at a time, in one pass.
TEST(ScriptSplitter, StreamsLargeScript)
{
    // The unit puts a ';' inside a literal and the real one on a line of its own after both kinds
    // of comment, so each repetition exercises quotes, comments and breaks.
    const QString unit = q("insert into t (id, name) values (123456, 'name; with a delimiter')"
                           " /* a block comment */ -- and a line comment\n;\n");
    constexpr int Statements = 1'000'000;
    QString script;
    // Reserving the full size up front avoids repeated reallocation while the text grows.
    script.reserve(unit.size() * Statements);
    for (int i = 0; i < Statements; ++i)
        script += unit;
    // The unit is 113 characters long, so a million of them make 113 million; the assertion keeps
    // later edits of the unit from shrinking the input below the intended size.
    ASSERT_GE(script.size(), 100'000'000);

    // The two blanks are the ones before and after the block comment, and the CR LF is the break
    // that ended the line comment.
    const QString expected = q("insert into t (id, name) values (123456, 'name; with a delimiter')"
                               "  \r\n");
    ScriptSplitter splitter(script);
    // Drops the test's own reference, so the text is not kept alive from here while the splitter
    // works on it.
    script.clear();
    int count = 0;
    while (const std::optional<SqlStatement> statement = splitter.next()) {
        ++count;
        // Stopping at the first mismatch avoids up to a million identical failure messages.
        if (statement->text != expected || statement->number != count) {
            ADD_FAILURE() << "statement " << count << ": " << statement->text.toStdString();
            break;
        }
    }
    EXPECT_EQ(count, Statements);
}

// No particular statements are expected. The test checks rules that hold for any input: the first
// character of a text, paired line breaks, and a splitter that stays finished.
TEST(ScriptSplitter, BinaryGarbageDoesNotCrash)
{
    // The fixed seed produces the same scripts on each run, so a failure can be repeated.
    QRandomGenerator random(20251214);
    for (int round = 0; round < 200; ++round) {
        // The upper bound is exclusive, giving lengths from 1 to 3999. The characters start
        // uninitialised, and the loop below assigns each one before it is read.
        QString script(int(random.bounded(1, 4000)), Qt::Uninitialized);
        for (QChar &c : script) {
            // Mostly NULs, breaks, quotes and comment starters, plus any other code unit
            // (lone surrogates included).
            static const char16_t interesting[] = {0,
                                                   u'\r',
                                                   u'\n',
                                                   u';',
                                                   u'\'',
                                                   u'"',
                                                   u'[',
                                                   u']',
                                                   u'-',
                                                   u'/',
                                                   u'*',
                                                   u'$',
                                                   0xFF,
                                                   0xFFFF};
            // One character in three is drawn from all 65536 code units, the others from the
            // table.
            c = random.bounded(3) == 0
                    ? QChar(char16_t(random.bounded(0x10000)))
                    : QChar(interesting[random.bounded(int(std::size(interesting)))]);
            // This also covers quote characters that came from the random branch. Without an
            // opening quote the splitter cannot run into an unclosed one, which would end most
            // scripts early.
            if (round % 2 == 1 && (c == u'\'' || c == u'"' || c == u'[' || c == u'$'))
                c = QChar(u'x'); // let half of the scripts run past the first statement
        }
        ScriptSplitter splitter(script);
        // SplitError is an accepted outcome here, since random text often leaves a quote open; any
        // other exception still fails the test.
        try {
            while (const std::optional<SqlStatement> statement = splitter.next()) {
                const QString &text = statement->text;
                // An empty text is valid, for example between two ';', and front() must not be
                // called on it.
                if (!text.isEmpty()) {
                    EXPECT_GT(text.front().unicode(), 32);
                }
                // Line breaks come through as whole CR LF pairs.
                for (qsizetype i = 0; i < text.size(); ++i) {
                    // Together with the check for LF below, this rules out a lone CR and a lone
                    // LF. The bounds tests come first so that a break at either edge of the text
                    // fails instead of reading outside it.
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
        // Holds after both endings, the regular end of the script and a thrown error.
        EXPECT_FALSE(splitter.next().has_value());
    }
}
