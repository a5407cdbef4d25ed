#pragma once

#include "common/text_rules.h"
#include "scripts/script_span.h"
#include "scripts/split_error.h"

#include <QString>

#include <optional>

// One statement of a script, as the run sends it to the database.
struct SqlStatement
{
    int number = 0;  // 1 for the first statement handed out, empty statements included
    QString text;    // never contains the delimiter that ended it
    ScriptSpan span; // where it stands in the script, comments before it skipped
};

// Splits a script into statements one at a time, so that statements before a faulty spot run
// before the fault is met and a stopped run never scans the rest. Comments ("--" and "//" to
// the end of the line, "/* ... */") are dropped; ';' outside comments, string literals
// ('...', PostgreSQL's $$...$$ and $tag$...$tag$) and quoted names ("..." and [...]) ends a
// statement, except inside the BEGIN ... END body of CREATE [TEMP] TRIGGER and the BEGIN
// ATOMIC ... END body of CREATE FUNCTION/PROCEDURE, which stay one statement. One splitter
// serves one run; each run makes its own, so parallel runs never share scanning state. A line
// that starts a statement with a backslash (a psql meta-command such as "\c db") is one
// statement up to its line end.
class ScriptSplitter
{
public:
    // Normalises every line break (CR LF, LF, CR) to CR LF and ends the last line with one.
    // A script handed over (moved in) is normalised in place and its last statement shares
    // its characters, so a huge script is not held twice.
    // handOverLast false: the last statement is copied too, and takeText() gives the whole
    // script back.
    // breaks CrLf: every line break of the script is CR LF already (a text normalised
    // before), so only the last line's end may be missing.
    enum class LineBreaks { Any, CrLf };
    explicit ScriptSplitter(QString script,
                            bool handOverLast = true,
                            LineBreaks breaks = LineBreaks::Any);

    // The next statement, or std::nullopt at the end of the script. Raises SplitError for an
    // unclosed string literal, quoted name, dollar quote or body; after that the splitter
    // stays at the end.
    std::optional<SqlStatement> next();

    int count() const { return m_count; } // statements handed out so far
    // Where scanning stands in the normalised script: after the last statement handed out and
    // its delimiter. endedByDelimiter: that statement ended at a ';' (else at the script's end).
    qsizetype position() const { return m_pos; }
    bool endedByDelimiter() const { return m_endedByDelimiter; }
    // The normalised script, until the last statement has been handed out.
    const QString &normalized() const { return m_text; }
    // Hands the normalised script back (empty once the last statement took it); the splitter
    // is done then.
    QString takeText()
    {
        m_finished = true;
        return std::move(m_text);
    }

private:
    QString m_text;
    qsizetype m_pos = 0;
    // The line of m_pos and where that line starts.
    int m_line = 1;
    qsizetype m_lineStart = 0;
    int m_count = 0;
    bool m_finished = false;
    bool m_endedByDelimiter = false;
    bool m_handOverLast = true;
};

// The script an Execute runs: the selection unless it is blank, else the whole text.
QString chooseScript(const QString &selectedText, const QString &wholeText);
