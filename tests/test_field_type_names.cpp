#include "common/field_type_names.h"
#include "session/statement_kind.h"

#include <gtest/gtest.h>

TEST(FieldTypeNames, Catalogue)
{
    struct Case
    {
        int type;
        int size;
        bool withSize;
        const char *text;
    } const cases[] = {
        {ftUnknown, 0, true, "Nezn\u00e1m\u00fd"},
        {ftString, 51, true, "String(51)"},
        {ftString, 51, false, "String"},
        {ftString, 0, true, "String(0)"},
        {ftString, -3, true, "String(-3)"},
        {ftWideString, 102, true, "Wide string(102)"},
        {ftFixedChar, 10, true, "Fixed character"},
        {ftMemo, 10, true, "Text memo"},
        {ftInteger, 4, true, "32-bit integer"},
        {ftGuid, 0, false, "Globally unique identifier (GUID) values"},
        {ftTimeStamp, 8, true, ""},
        {ftWideMemo, 0, false, ""},
        {ftOraInterval, 0, false, ""},
        {42, 0, false, ""},
        {-1, 0, false, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DataTypeName(c.type, c.size, c.withSize), QString::fromUtf8(c.text)) << c.type;
    EXPECT_EQ(DataTypeName(ftUnknown, 0, false).toLatin1(), QByteArray("\x4E\x65\x7A\x6E\xE1\x6D\xFD"));

    FieldDef wide;
    wide.type = ftWideString;
    wide.dataSize = dataSizeFor(ftWideString, 50);
    EXPECT_EQ(FieldTypeName(wide, true), QStringLiteral("Wide string(102)"));
    FieldDef str;
    str.type = ftString;
    str.dataSize = dataSizeFor(ftString, 50);
    EXPECT_EQ(FieldTypeName(str, true), QStringLiteral("String(51)"));
}

TEST(ClassifyStatement, PrefixAndSubstringRules)
{
    struct Case
    {
        const char *text;
        TStatementKind kind;
    } const cases[] = {
        {"select * from t", skSelect},
        {"  select 1", skOther},
        {"SELECT a INTO b FROM c", skOther},
        {"select name from person where name = 'Pinto'", skOther},
        {"select 1 from t where a = 'x' iNtO", skOther},
        {"select 'ınto', 'İnto', 'ＩＮＴＯ' from t", skSelect}, // ASCII letters only
        {"insert into t values (1)", skInsert},
        {"Update t set a = 1", skUpdate},
        {"drop table t", skDDL},
        {"create table t(a int)", skDDL},
        {"ALTER TABLE t ADD b int", skDDL},
        {"delete from t", skDelete},
        {"SELECTED_ROWS", skSelect},
        {"with q as (select 1) select * from q", skOther},
        {"exec p", skOther},
        {"", skOther},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ClassifyStatement(QString::fromUtf8(c.text)), c.kind) << c.text;
}
