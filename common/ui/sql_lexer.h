#pragma once

#include "common/ui/qscintilla.h"

#include <QByteArray>

class QFont;

// SQL colouring of the script editor: comments green, data types navy, key words black,
// numbers blue, strings red, all in the editor's font.
class SqlLexer : public QsciLexerSQL
{
    Q_OBJECT

public:
    SqlLexer(const QFont &font, QObject *parent = nullptr);

    // Set 1: key words without the data types; set 6: the data types.
    const char *keywords(int set) const override;

private:
    QByteArray m_keywords;
};
