#pragma once

#include <QString>
#include <QStringList>

// Looks at the words of one statement as a server would read them: comments, string literals,
// quoted names and dollar-quoted bodies are skipped. Only as far into the text as asked, so a
// huge statement costs next to nothing.

// The first maxWords words, upper-cased. A quoted literal or name stands as the one word "'",
// so that two words are adjacent only when nothing but blanks, comments and punctuation lies
// between them.
QStringList leadingWords(const QString &sql, qsizetype maxWords);

// What a statement does to the session's transaction when it succeeds.
enum class TransactionEffect { None, Begins, Ends };
TransactionEffect transactionEffect(const QString &sql);

// Raises RefusedStatement for a statement that no driver may be given: one holding U+0000
// (drivers stop reading there and would run a fragment), COPY ... FROM STDIN and COPY ... TO
// STDOUT (their rows would have to pass through this client outside any result set; drivers
// wait for them for good) and a psql meta-command (a statement beginning with a backslash).
void refuseUnsendable(const QString &sql);
