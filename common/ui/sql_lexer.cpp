/*
 * Divides SQL words into data types and the remaining key words, so that each group has its own
 * style. The constructor builds the reduced key word list once and sets fonts and colours from the
 * palette in force at that moment. keywords() then serves the lists by set number.
 */
#include "common/ui/sql_lexer.h"

#include "common/ui/theme.h"

#include <QGuiApplication>
#include <QPalette>

#include <QColor>
#include <QFont>
#include <QList>
#include <QSet>

namespace {

// Lower case, as the lexer compares words in lower case. Each piece but the last ends in a blank;
// without it "character" and "clob" would join into one word.
const char DataTypes[] = "bigint bigserial binary bit blob bool boolean bytea char character "
                         "clob date datetime datetime2 dec decimal double float image int int2 "
                         "int4 int8 integer interval long longblob longtext mediumint mediumtext "
                         "money nchar nclob ntext number numeric nvarchar nvarchar2 real serial "
                         "smalldatetime smallint smallmoney text time timestamp tinyint tinytext "
                         "uniqueidentifier varbinary varchar varchar2 varying xml";

} // namespace

SqlLexer::SqlLexer(const QFont &font, QObject *parent)
    : QsciLexerSQL(parent)
{
    // The base list without the data types, which get a colour of their own.
    const QList<QByteArray> types = QByteArray(DataTypes).split(' ');
    const QSet<QByteArray> typeSet(types.cbegin(), types.cend());
    QList<QByteArray> words;
    // The qualified call reads the base's own list; the override would return m_keywords, still
    // empty here. A base list of "int select" leaves just "select".
    const QList<QByteArray> base = QByteArray(QsciLexerSQL::keywords(1)).split(' ');
    for (const QByteArray &word : base) {
        if (!word.isEmpty() && !typeSet.contains(word))
            words.append(word);
    }
    m_keywords = words.join(' ');

    setDefaultFont(font);
    // Style -1 means every style, so this and the calls for colour and paper must come before the
    // single styles below, or they would overwrite them.
    setFont(font, -1);
    // Black on white in a light palette; a dark one gives its own text and base.
    const QPalette palette = QGuiApplication::palette();
    const bool dark = isDarkPalette(palette);
    const QColor paper = dark ? palette.color(QPalette::Base) : QColor(Qt::white);
    const auto ink = [&](const QColor &light) {
        return editorText(light, paper, palette);
    };
    const QColor text = dark ? ink(palette.color(QPalette::Text)) : QColor(Qt::black);
    setDefaultColor(text);
    setColor(text, -1);
    setDefaultPaper(paper);
    setPaper(paper, -1);

    const QColor green = ink(QColor(0, 128, 0));
    const QColor navy = ink(QColor(0, 0, 128));
    for (const int style : {Comment,
                            CommentLine,
                            CommentDoc,
                            CommentLineHash,
                            PlusComment,
                            CommentDocKeyword,
                            CommentDocKeywordError})
        setColor(green, style);
    QFont bold = font;
    bold.setBold(true);
    setFont(bold, Keyword);
    setColor(navy, KeywordSet6);
    setColor(ink(QColor(0, 0, 255)), Number);
    setColor(ink(QColor(255, 0, 0)), SingleQuotedString);
    setColor(ink(QColor(255, 0, 0)), DoubleQuotedString);
}

const char *SqlLexer::keywords(int set) const
{
    // The pointer leads into m_keywords' own buffer, so it stays valid only while the lexer lives
    // and the array is unchanged.
    if (set == 1)
        return m_keywords.constData();
    if (set == 6)
        return DataTypes;
    if (set == 5)
        return nullptr; // the base's package names are no SQL
    return QsciLexerSQL::keywords(set);
}
