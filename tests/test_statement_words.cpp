/*
 * Checks how a statement is judged by its leading words, without a full SQL parser: which words
 * count, whether the statement opens or ends a transaction, and whether it must be held back from
 * the driver. Comments and quoted text must not be mistaken for keywords in any of the three. The
 * tests are tables of statements with the expected answer, and need no database.
 */
#include "session/db_error.h"
#include "session/statement_words.h"

#include <gtest/gtest.h>

namespace {

QString q(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

TEST(StatementWords, LeadingWordsSkipCommentsLiteralsAndQuotes)
{
    EXPECT_EQ(leadingWords(q("  -- note\n/* a /* nested */ one */ select a$b, $1 from t"), 5),
              QStringList({q("SELECT"), q("A$B"), q("FROM"), q("T")}));
    // A quoted name and a literal each leave a single ' as a placeholder, so the quoted "from" is
    // not taken for the keyword. The doubled quote in 'it''s' does not end the literal, or there
    // would be two placeholders.
    EXPECT_EQ(leadingWords(q("copy \"from\" from 'it''s' stdin"), 9),
              QStringList({q("COPY"), q("'"), q("FROM"), q("'"), q("STDIN")}));
    // The whole dollar-quoted body is one placeholder, which hides the commit and the semicolon
    // inside it.
    EXPECT_EQ(leadingWords(q("do $x$ begin commit; end $x$ language plpgsql"), 9),
              QStringList({q("DO"), q("'"), q("LANGUAGE"), q("PLPGSQL")}));
    EXPECT_EQ(leadingWords(q("begin transaction; commit"), 1), QStringList({q("BEGIN")}));
}

TEST(StatementWords, TransactionEffect)
{
    const struct
    {
        const char *sql;
        // None also covers statements that leave a transaction open: "commit and chain" starts the
        // next one at once, and a rollback to a savepoint undoes only part of the work. BEGIN
        // needs a look at the words after it, since "begin try" and "begin not atomic" open a
        // block of code.
        TransactionEffect effect;
    } cases[] = {
        {"begin", TransactionEffect::Begins},
        {"BEGIN TRANSACTION ISOLATION LEVEL SERIALIZABLE", TransactionEffect::Begins},
        {"begin immediate", TransactionEffect::Begins},
        {"/* go */ start transaction read only", TransactionEffect::Begins},
        {"savepoint s1", TransactionEffect::Begins},
        {"begin not atomic select 1; end", TransactionEffect::None},
        {"begin try select 1 end try", TransactionEffect::None},
        {"commit", TransactionEffect::Ends},
        {"COMMIT WORK", TransactionEffect::Ends},
        {"end transaction", TransactionEffect::Ends},
        {"rollback", TransactionEffect::Ends},
        {"abort", TransactionEffect::Ends},
        {"prepare transaction 'x'", TransactionEffect::Ends},
        {"commit and no chain", TransactionEffect::Ends},
        {"commit and chain", TransactionEffect::None},
        {"rollback to savepoint s1", TransactionEffect::None},
        {"rollback transaction to s1", TransactionEffect::None},
        {"commit prepared 'x'", TransactionEffect::None},
        {"select 'begin'", TransactionEffect::None},
        {"insert into commits values (1)", TransactionEffect::None},
    };
    for (const auto &c : cases)
        EXPECT_EQ(transactionEffect(q(c.sql)), c.effect) << c.sql;
}

TEST(StatementWords, RefusesWhatNoDriverMayGet)
{
    const struct
    {
        // A QString and not a char pointer, because q() would stop at the U+0000 in the first
        // case.
        QString sql;
        const char *named; // "" when the statement may be sent
    } cases[] = {
        {QStringLiteral("delete from nt") + QChar(0) + QStringLiteral(" where id = 1"), "U+0000"},
        {q("COPY public.t (a, b) FROM stdin"), "COPY ... FROM STDIN"},
        {q("copy t from stdin with (format csv)"), "COPY ... FROM STDIN"},
        {q("\\c other_db"), "\"\\c\""},
        {q("-- first\n  \\i file.sql"), "\"\\i\""},
        {q("copy t from '/tmp/data.csv'"), ""},
        {q("copy (select 1) to stdout with csv"), "COPY ... TO STDOUT"},
        {q("copy t to '/tmp/data.csv'"), ""},
        {q("select 'copy t from stdin'"), ""},
        {q("select '\\c'"), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        if (*c.named == 0) {
            EXPECT_NO_THROW(refuseUnsendable(c.sql));
            continue;
        }
        try {
            // If this returns, the next line records the failure. An exception of another type is
            // not caught here and fails the test too.
            refuseUnsendable(c.sql);
            ADD_FAILURE() << "not refused";
        } catch (const RefusedStatement &error) {
            EXPECT_TRUE(error.message().contains(q(c.named))) << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(q("not sent")));
        }
    }
}
