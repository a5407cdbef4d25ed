#include "browse/table_props.h"

#include <gtest/gtest.h>

namespace {

TEST(TableProps, PrimaryKeyTextQuotesNamesThatNeedIt)
{
    // A blank, comma, double quote or tab in a name calls for quotes; a semicolon, a dot or a
    // letter outside ASCII does not. Quotes inside are doubled, so say "hi" becomes "say ""hi""".
    const struct
    {
        QStringList names;
        const char *text;
    } cases[] = {
        {{}, ""},
        {{QStringLiteral("A"), QStringLiteral("B")}, "A,B"},
        {{QStringLiteral("first name"), QStringLiteral("id")}, "\"first name\",id"},
        {{QStringLiteral("a,b")}, "\"a,b\""},
        {{QStringLiteral("say \"hi\"")}, "\"say \"\"hi\"\"\""},
        {{QStringLiteral("tab\there")}, "\"tab\there\""},
        {{QStringLiteral("\u00fcber;x.y")}, "\u00fcber;x.y"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(primaryKeyText(c.names), QString::fromUtf8(c.text)) << c.text;
}

TEST(TableProps, KeyFieldsColoursAndBlobTypes)
{
    IndexDef primary{QStringLiteral("pk"),
                     QStringLiteral("A;B"),
                     {QStringLiteral("A"), QStringLiteral("B")},
                     true,
                     true};
    IndexDef unique{QStringLiteral("ux"), QStringLiteral("C"), {QStringLiteral("C")}, false, true};
    // The other index is put first, so taking the first one in the list would give C and fail.
    const QStringList keys = primaryKeyFieldsOf({unique, primary});
    EXPECT_EQ(keys, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));

    const auto field = [](const char *name, TFieldType type, int size, bool required) {
        FieldDef f;
        f.name = QString::fromUtf8(name);
        f.type = type;
        f.size = size;
        // Derived from type and size by the same function the program offers, so the two cannot
        // disagree in a test field.
        f.dataSize = dataSizeFor(type, size);
        f.required = required;
        return f;
    };
    const FieldDef b = field("b", ftInteger, 0, false);
    const FieldDef c = field("c", ftString, 50, true);
    const FieldDef d = field("d", ftString, 50, false);
    EXPECT_EQ(columnColour(b, keys), ColumnColour::Key); // case ignored
    // Being in a unique index does not make c a key column; only the primary key fields are passed
    // in.
    EXPECT_EQ(columnColour(c, keys), ColumnColour::Required);
    EXPECT_EQ(columnColour(d, keys), ColumnColour::Plain);
    const QList<FieldListRow> rows = fieldListRows({b, c}, keys);
    EXPECT_TRUE(rows[0].key);
    // Positions count from 0, so the second field shows 1.
    EXPECT_EQ(rows[1].position, QStringLiteral("1"));
    EXPECT_EQ(rows[1].type, QStringLiteral("String"));
    EXPECT_EQ(rows[1].length, QStringLiteral("50"));
    EXPECT_EQ(rows[1].required, QStringLiteral("1"));

    for (int type = 0; type < FieldTypeCount; ++type) {
        // Both ranges include their ends, which makes 14 types. Those from 23 to 25 lie between
        // them and must give false.
        const bool expected = (type >= 15 && type <= 22) || (type >= 26 && type <= 31);
        EXPECT_EQ(isBlobEditorType(TFieldType(type)), expected) << type;
    }
    EXPECT_EQ(titleSortOrder(QStringLiteral("a]b"), true), QStringLiteral("[a]b] DESC"));
    EXPECT_EQ(titleSortOrder(QStringLiteral("Name"), false), QStringLiteral("[Name] ASC"));
}

} // namespace
