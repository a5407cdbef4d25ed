/*
 * Splits statement text into upper-cased words and judges a statement by them: what it does to the
 * transaction, and whether it may be sent at all. WordScanner walks the text once from left to
 * right, and each function that needs words starts a scanner of its own. Judgements rest on the
 * first few words, except for COPY, which is read on until a client stream is found or the text
 * ends.
 */
#include "session/statement_words.h"

#include "session/db_error.h"

namespace {

bool isWordStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

// '$' belongs to names such as a$b; a dollar quote never starts inside a word.
bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

// Pulls the words of a statement one at a time.
class WordScanner
{
public:
    // Keeps a reference to the text, not a copy, so the string must outlive the scanner.
    explicit WordScanner(const QString &sql)
        : m_sql(sql)
        , m_size(sql.size())
    {}

    // Where the first character that is neither blank nor comment lies, from the position on.
    qsizetype skipFiller()
    {
        while (m_pos < m_size) {
            const QChar c = m_sql[m_pos];
            if (c.unicode() <= ' ')
                ++m_pos;
            else if (startsWith("--"))
                skipLineComment();
            else if (startsWith("/*"))
                skipBlockComment();
            else
                break;
        }
        return m_pos;
    }

    // The next word upper-cased, "'" for a quoted literal or name; false at the end.
    bool next(QString &word)
    {
        // Each pass either returns a word or moves on by at least one character, so the loop ends.
        while (skipFiller() < m_size) {
            const QChar c = m_sql[m_pos];
            if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
                skipQuoted(c);
                word = QStringLiteral("'");
                return true;
            }
            if (c == QLatin1Char('[')) {
                skipQuoted(QLatin1Char(']'));
                word = QStringLiteral("'");
                return true;
            }
            // A '$' that opens no dollar quote, as in the parameter $1, is dropped below as
            // punctuation.
            if (c == QLatin1Char('$') && skipDollarQuote()) {
                word = QStringLiteral("'");
                return true;
            }
            if (isWordStart(c)) {
                const qsizetype start = m_pos;
                while (m_pos < m_size && isWordChar(m_sql[m_pos]))
                    ++m_pos;
                word = m_sql.mid(start, m_pos - start).toUpper();
                return true;
            }
            // Skipping one character at a time means that 12abc yields the word ABC.
            ++m_pos; // punctuation, digits, parameters
        }
        return false;
    }

private:
    // Takes a two-character literal, three chars with its terminator; a literal of another length
    // does not compile.
    bool startsWith(const char (&two)[3]) const
    {
        return m_pos + 1 < m_size && m_sql[m_pos] == QLatin1Char(two[0])
               && m_sql[m_pos + 1] == QLatin1Char(two[1]);
    }
    void skipLineComment()
    {
        // Stops on the line feed itself, which skipFiller() then drops as a blank.
        while (m_pos < m_size && m_sql[m_pos] != QLatin1Char('\n'))
            ++m_pos;
    }
    // Nested, as PostgreSQL reads them.
    void skipBlockComment()
    {
        int depth = 0;
        while (m_pos < m_size) {
            if (startsWith("/*")) {
                ++depth;
                m_pos += 2;
            } else if (startsWith("*/")) {
                m_pos += 2;
                if (--depth == 0)
                    return;
            } else {
                ++m_pos;
            }
        }
    }
    // From the opening character to past the closing one; a doubled closer stays inside.
    void skipQuoted(QChar close)
    {
        ++m_pos;
        while (m_pos < m_size) {
            if (m_sql[m_pos++] != close)
                continue;
            // The position is already past the closer here. In 'it''s' the second quote of the
            // pair is stepped over and the literal goes on to the last one.
            if (m_pos < m_size && m_sql[m_pos] == close)
                ++m_pos;
            else
                return;
        }
    }
    // $$...$$ or $tag$...$tag$; false (nothing skipped) when no tag starts here.
    bool skipDollarQuote()
    {
        // For $fn$ the scan stops on the second '$' and the tag is "$fn$"; for $$ it stops at once
        // and the tag is "$$".
        qsizetype end = m_pos + 1;
        if (end < m_size && isWordStart(m_sql[end])) {
            while (end < m_size
                   && (m_sql[end].isLetterOrNumber() || m_sql[end] == QLatin1Char('_')))
                ++end;
        }
        if (end >= m_size || m_sql[end] != QLatin1Char('$'))
            return false;
        const QStringView tag = QStringView(m_sql).mid(m_pos, end - m_pos + 1);
        const qsizetype close = m_sql.indexOf(tag, end + 1);
        // Without a closing tag the whole rest of the text counts as quoted.
        m_pos = close < 0 ? m_size : close + tag.size();
        return true;
    }

    const QString &m_sql;
    const qsizetype m_size;
    qsizetype m_pos = 0;
};

// "FROM STDIN" or "TO STDOUT" of a COPY that streams its rows through the client, wherever
// it stands in the statement; "" for any other statement.
QString clientCopy(const QString &sql)
{
    WordScanner scanner(sql);
    QString word;
    // The first word decides, so a long statement of another kind is not read through.
    if (!scanner.next(word) || word != QLatin1String("COPY"))
        return {};
    QString previous;
    while (scanner.next(word)) {
        // A quoted name comes back as "'", so COPY t FROM 'STDIN' does not match.
        if ((previous == QLatin1String("FROM") && word == QLatin1String("STDIN"))
            || (previous == QLatin1String("TO") && word == QLatin1String("STDOUT")))
            return previous + QLatin1Char(' ') + word;
        previous = word;
    }
    return {};
}

} // namespace

QStringList leadingWords(const QString &sql, qsizetype maxWords)
{
    QStringList words;
    WordScanner scanner(sql);
    QString word;
    while (words.size() < maxWords && scanner.next(word))
        words.append(word);
    return words;
}

TransactionEffect transactionEffect(const QString &sql)
{
    // Five words reach the end of COMMIT WORK AND NO CHAIN, the longest form that has to be told
    // apart here.
    const QStringList words = leadingWords(sql, 5);
    const QString first = words.value(0);
    const QString second = words.value(1);
    // AND CHAIN ends a transaction and opens the next one at once.
    const qsizetype chain = words.indexOf(QLatin1String("CHAIN"));
    // The word before CHAIN matters: COMMIT AND CHAIN is chained, COMMIT AND NO CHAIN is not and
    // ends the transaction.
    const bool chained = chain > 0 && words.at(chain - 1) == QLatin1String("AND");
    if (first == QLatin1String("BEGIN")) {
        // BEGIN also opens blocks (BEGIN NOT ATOMIC, BEGIN TRY): only these start a transaction.
        static const QStringList transactionWords = {QStringLiteral("TRANSACTION"),
                                                     QStringLiteral("TRAN"),
                                                     QStringLiteral("WORK"),
                                                     QStringLiteral("DEFERRED"),
                                                     QStringLiteral("IMMEDIATE"),
                                                     QStringLiteral("EXCLUSIVE"),
                                                     QStringLiteral("ISOLATION"),
                                                     QStringLiteral("READ"),
                                                     QStringLiteral("DISTRIBUTED")};
        return second.isEmpty() || transactionWords.contains(second) ? TransactionEffect::Begins
                                                                     : TransactionEffect::None;
    }
    if ((first == QLatin1String("START") && second == QLatin1String("TRANSACTION"))
        || first == QLatin1String("SAVEPOINT"))
        return TransactionEffect::Begins;
    // Must come before the tests on the first word. COMMIT PREPARED and ROLLBACK PREPARED finish a
    // transaction prepared earlier, not the session's current one, and a chained end leaves a new
    // transaction open.
    if (second == QLatin1String("PREPARED") || chained)
        return TransactionEffect::None;
    if (first == QLatin1String("COMMIT") || first == QLatin1String("END")
        || first == QLatin1String("ABORT")
        || (first == QLatin1String("PREPARE") && second == QLatin1String("TRANSACTION")))
        return TransactionEffect::Ends;
    // ROLLBACK TO [SAVEPOINT] keeps the transaction.
    if (first == QLatin1String("ROLLBACK") && !words.contains(QLatin1String("TO")))
        return TransactionEffect::Ends;
    return TransactionEffect::None;
}

void refuseUnsendable(const QString &sql)
{
    if (sql.contains(QChar(0)))
        throw RefusedStatement(QStringLiteral(
            "The statement holds a NUL character (U+0000); it was not sent to the database."));
    // Leading blanks and comments are passed first, so a meta-command behind a comment is still
    // recognised.
    WordScanner scanner(sql);
    const qsizetype start = scanner.skipFiller();
    if (start < sql.size() && sql[start] == QLatin1Char('\\')) {
        // The message quotes the command up to the first blank, at most 32 characters with the
        // backslash.
        qsizetype end = start + 1;
        while (end < sql.size() && end - start < 32 && sql[end].unicode() > ' ')
            ++end;
        const QString command = sql.mid(start, end - start);
        const QString message
            = QStringLiteral(
                  "\"%1\" is a psql meta-command, not SQL; it was not sent to the database.")
                  .arg(command);
        // Has an exception type of its own so that a caller can tell an attempted connection
        // switch from other refusals. The comparison is case-sensitive.
        if (command == QLatin1String("\\c") || command == QLatin1String("\\connect"))
            throw RefusedConnectionSwitch(message);
        throw RefusedStatement(message);
    }
    const QString copy = clientCopy(sql);
    if (!copy.isEmpty())
        throw RefusedStatement(
            QStringLiteral("COPY ... %1 streams its rows through the client, which cannot take "
                           "part here; the statement was not sent to the database.")
                .arg(copy));
}
