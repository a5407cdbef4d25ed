/*
 * Pins the texts shown for field type codes and the rules that sort an SQL statement into a kind.
 * Each test walks a table of inputs with the expected results written out beside them, so a new
 * case is a new row. The size tests call DataTypeName directly and also go through a FieldDef
 * whose size comes from dataSizeFor, which ties the two calculations together.
 */
#include "session/field_type_names.h"
#include "session/statement_kind.h"

#include <gtest/gtest.h>

TEST(FieldTypeNames, EveryCodeByItsText)
{
    // One row per code: its text, and its text with a size of 51 when withSize is on.
    struct Case
    {
        // Must equal the row's index, since the loop compares it with its counter; a new code
        // needs its row at the matching place.
        TFieldType type;
        const char *text;
        // Differs from text in two rows only, ftString and ftWideString: no other type shows its
        // size.
        const char *withSize;
    } const cases[] = {
        {ftUnknown, "Nezn\u00e1m\u00fd", "Nezn\u00e1m\u00fd"},
        {ftString, "String", "String(51)"},
        {ftSmallint, "16-bit integer", "16-bit integer"},
        {ftInteger, "32-bit integer", "32-bit integer"},
        {ftWord, "16-bit unsigned integer", "16-bit unsigned integer"},
        {ftBoolean, "Boolean", "Boolean"},
        {ftFloat, "Floating-point numeric", "Floating-point numeric"},
        {ftCurrency, "Money", "Money"},
        {ftBCD, "Binary-Coded Decimal", "Binary-Coded Decimal"},
        {ftDate, "Date", "Date"},
        {ftTime, "Time", "Time"},
        {ftDateTime, "Date and time", "Date and time"},
        {ftBytes,
         "Fixed number of bytes (binary storage)",
         "Fixed number of bytes (binary storage)"},
        {ftVarBytes,
         "Variable number of bytes (binary storage)",
         "Variable number of bytes (binary storage)"},
        {ftAutoInc,
         "Auto-incrementing 32-bit integer counter",
         "Auto-incrementing 32-bit integer counter"},
        {ftBlob, "Binary Large OBject", "Binary Large OBject"},
        {ftMemo, "Text memo", "Text memo"},
        {ftGraphic, "Bitmap", "Bitmap"},
        {ftFmtMemo, "Formatted text memo", "Formatted text memo"},
        {ftParadoxOle, "Paradox OLE", "Paradox OLE"},
        {ftDBaseOle, "dBASE OLE", "dBASE OLE"},
        {ftTypedBinary, "Typed binary", "Typed binary"},
        {ftCursor,
         "Output cursor from an Oracle stored procedure",
         "Output cursor from an Oracle stored procedure"},
        {ftFixedChar, "Fixed character", "Fixed character"},
        {ftWideString, "Wide string", "Wide string(51)"},
        {ftLargeint, "Large integer", "Large integer"},
        {ftADT, "Abstract Data Type", "Abstract Data Type"},
        {ftArray, "Array", "Array"},
        {ftReference, "REF", "REF"},
        {ftDataSet, "DataSet", "DataSet"},
        {ftOraBlob, "BLOB fields in Oracle 8 tables", "BLOB fields in Oracle 8 tables"},
        {ftOraClob, "CLOB fields in Oracle 8 tables", "CLOB fields in Oracle 8 tables"},
        {ftVariant, "Data of unknown or undetermined type", "Data of unknown or undetermined type"},
        {ftInterface, "References to interfaces (IUnknown)", "References to interfaces (IUnknown)"},
        {ftIDispatch, "References to IDispatch interfaces", "References to IDispatch interfaces"},
        {ftGuid,
         "Globally unique identifier (GUID) values",
         "Globally unique identifier (GUID) values"},
        {ftTimeStamp, "", ""},
        {ftFMTBcd, "", ""},
        {ftFixedWideChar, "", ""},
        {ftWideMemo, "", ""},
        {ftOraTimeStamp, "", ""},
        {ftOraInterval, "", ""},
    };
    // Stops the build when a code is added without a row, before any text is compared.
    static_assert(std::size(cases) == FieldTypeCount);
    for (int i = 0; i < FieldTypeCount; ++i) {
        const Case &c = cases[i];
        // The text checks use the row's own type, so two swapped rows would pass them. Together
        // with the count above, this proves that each code is covered exactly once.
        ASSERT_EQ(int(c.type), i);
        // Codes from ftTimeStamp on expect an empty text, with or without a size.
        EXPECT_EQ(DataTypeName(c.type, 51, false), QString::fromUtf8(c.text)) << i;
        EXPECT_EQ(DataTypeName(c.type, 51, true), QString::fromUtf8(c.withSize)) << i;
    }
    // Compares single Latin-1 bytes, E1 and FD for the two accented letters, so the check does not
    // rest on the UTF-8 conversion used in the table.
    EXPECT_EQ(DataTypeName(ftUnknown, 0, false).toLatin1(),
              QByteArray("\x4E\x65\x7A\x6E\xE1\x6D\xFD"));
}

TEST(FieldTypeNames, SizesShown)
{
    struct Case
    {
        // A plain int, so that -1 and FieldTypeCount, just outside the valid codes on either side,
        // can be passed; both give an empty text.
        int type;
        // Printed as it is: zero and negative sizes are neither hidden nor corrected.
        int size;
        const char *text;
    } const cases[] = {
        {ftString, 0, "String(0)"},
        {ftString, -3, "String(-3)"},
        {ftWideString, 102, "Wide string(102)"},
        {ftWideString, -1, "Wide string(-1)"},
        {FieldTypeCount, 0, ""},
        {-1, 0, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DataTypeName(c.type, c.size, true), QString::fromUtf8(c.text)) << c.type;

    // Through a field: its data size (declared characters plus the terminator, twice for wide
    // strings; -1 for unbounded text).
    struct FieldCase
    {
        TFieldType type;
        // Length in characters, with -1 for unbounded text.
        int declared;
        const char *text;
    } const fields[] = {
        {ftString, 50, "String(51)"},
        {ftWideString, 50, "Wide string(102)"},
        {ftWideString, -1, "Wide string(-1)"},
    };
    for (const FieldCase &c : fields) {
        FieldDef field;
        field.type = c.type;
        // For 50 declared characters ftString gives 50 + 1 = 51 and ftWideString (50 + 1) * 2 =
        // 102, while -1 stays -1.
        field.dataSize = dataSizeFor(c.type, c.declared);
        EXPECT_EQ(FieldTypeName(field, true), QString::fromUtf8(c.text));
        // With the size off, the field's stored size must have no influence, hence the 0 on the
        // other side.
        EXPECT_EQ(FieldTypeName(field, false), DataTypeName(c.type, 0, false));
    }
}

// The kind comes from how the text begins, in any letter case and without skipping leading blanks,
// so "  select 1" is skOther. The match is a prefix and not a word, which makes SELECTED_ROWS a
// select. A select with "into" anywhere becomes skOther, even inside a literal such as 'Pinto'.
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
