/*
 * Checks how typed text and QVariants become the value a field holds, and how such values are
 * ordered. Text conversion has three outcomes: a typed value, an invalid QVariant for NULL, or a
 * ValueError. Its cases run as a parameterized suite, each under its own default locale, which is
 * process-wide state and is put back to C after every case. The toFieldValue and
 * compareFieldValues tests run without setting a locale and use plain calls or a local table.
 */
#include "session/db_error.h"
#include "session/field_value.h"

#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

namespace {

// Sets just the name and the type; everything else in the FieldDef stays as default construction
// leaves it.
FieldDef fieldOf(TFieldType type)
{
    FieldDef f;
    f.name = QStringLiteral("F");
    f.type = type;
    return f;
}

// The outcome is coded in two members: null set means the text gives NULL, an invalid expected
// without null means a refusal, and otherwise expected is the value.
struct TextCase
{
    TFieldType type;
    const char *locale; // "" for the C locale
    QString text;
    // Must have the exact type of the result, such as qint64 for integer fields; a plain int would
    // fail the type check.
    QVariant expected; // invalid: ValueError expected
    bool null = false; // the text gives NULL
};

class FieldValueTextTest : public ::testing::TestWithParam<TextCase>
{
protected:
    // Runs after a failed case as well, so a German or US locale can't leak into later tests.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_P(FieldValueTextTest, ConvertsOrRefuses)
{
    const TextCase &c = GetParam();
    // textToFieldValue takes no locale argument, so the default has to be set before the call. It
    // decides the result: "1,25" is 1.25 under de_DE and refused under C.
    QLocale::setDefault(*c.locale ? QLocale(QLatin1String(c.locale)) : QLocale::c());
    const FieldDef field = fieldOf(c.type);
    // Tested first, because expected is invalid for NULL cases too and they would otherwise be
    // taken for refusals.
    if (c.null) {
        EXPECT_FALSE(textToFieldValue(field, c.text).isValid());
    } else if (!c.expected.isValid()) {
        EXPECT_THROW(textToFieldValue(field, c.text), ValueError);
    } else {
        const QVariant v = textToFieldValue(field, c.text);
        // The type is compared on its own because QVariant equality converts between numeric
        // types: an int 42 would equal a qint64 42.
        EXPECT_EQ(v.typeId(), c.expected.typeId());
        EXPECT_EQ(v, c.expected);
    }
}

// An invalid QVariant under a readable name, for the rows that expect a ValueError.
const QVariant refused;

// Integers are held to the field's range: 3000000000 is too big for ftInteger but fits ftLargeint,
// and 40000 exceeds the 16-bit limit of 32767. Under de_DE the point works as well as the comma.
// ftBCD stays text, so "+12.50" loses its sign but keeps the zero. Two-digit years go to either
// century: 24 is 2024, 85 is 1985. Fractions are cut to milliseconds (.123456 gives 123), and a
// date without a time means midnight. ftMemo gives UTF-8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    FieldValueTextTest,
    ::testing::Values(TextCase{ftInteger, "", QStringLiteral(" 42 "), qint64(42)},
                      TextCase{ftInteger, "", QStringLiteral("-7"), qint64(-7)},
                      TextCase{ftInteger, "", QStringLiteral("4x"), refused},
                      TextCase{ftInteger, "", QStringLiteral("3000000000"), refused},
                      TextCase{ftLargeint, "", QStringLiteral("3000000000"), qint64(3000000000LL)},
                      TextCase{ftSmallint, "", QStringLiteral("40000"), refused},
                      TextCase{ftWord, "", QStringLiteral("-1"), refused},
                      TextCase{ftInteger, "", QStringLiteral(""), QVariant(), true},
                      TextCase{ftFloat, "", QStringLiteral("1.25"), 1.25},
                      TextCase{ftFloat, "de_DE", QStringLiteral("1,25"), 1.25},
                      TextCase{ftFloat, "de_DE", QStringLiteral("1.25"), 1.25},
                      TextCase{ftFloat, "", QStringLiteral("1,25"), refused},
                      TextCase{ftBCD, "", QStringLiteral("+12.50"), QStringLiteral("12.50")},
                      TextCase{ftBCD, "de_DE", QStringLiteral("12,5"), QStringLiteral("12.5")},
                      TextCase{ftBCD, "", QStringLiteral("1.2.3"), refused},
                      TextCase{ftBoolean, "", QStringLiteral("True"), true},
                      TextCase{ftBoolean, "", QStringLiteral("no"), false},
                      TextCase{ftBoolean, "", QStringLiteral("1"), true},
                      TextCase{ftBoolean, "", QStringLiteral("YES"), true},
                      TextCase{ftBoolean, "", QStringLiteral("maybe"), refused},
                      TextCase{ftDate, "", QStringLiteral("2024-02-29"), QDate(2024, 2, 29)},
                      TextCase{ftDate, "", QStringLiteral("2023-02-29"), refused},
                      TextCase{ftDate, "de_DE", QStringLiteral("29.02.2024"), QDate(2024, 2, 29)},
                      TextCase{ftDate, "de_DE", QStringLiteral("29.02.24"), QDate(2024, 2, 29)},
                      TextCase{ftDate, "de_DE", QStringLiteral("01.03.85"), QDate(1985, 3, 1)},
                      TextCase{ftDate, "en_US", QStringLiteral("2/29/2024"), QDate(2024, 2, 29)},
                      TextCase{ftTime, "", QStringLiteral("13:45:10"), QTime(13, 45, 10)},
                      TextCase{ftTime, "", QStringLiteral("13:45"), QTime(13, 45)},
                      TextCase{ftTime, "", QStringLiteral("25:00"), refused},
                      TextCase{ftDateTime,
                               "",
                               QStringLiteral("2024-02-29 13:45:10.123456"),
                               QDateTime(QDate(2024, 2, 29), QTime(13, 45, 10, 123))},
                      TextCase{ftDateTime,
                               "",
                               QStringLiteral("2024-02-29T09:05"),
                               QDateTime(QDate(2024, 2, 29), QTime(9, 5))},
                      TextCase{ftDateTime,
                               "",
                               QStringLiteral("2024-02-29"),
                               QDateTime(QDate(2024, 2, 29), QTime(0, 0))},
                      TextCase{ftDateTime,
                               "de_DE",
                               QStringLiteral("29.02.2024 13:45:10"),
                               QDateTime(QDate(2024, 2, 29), QTime(13, 45, 10))},
                      TextCase{ftDateTime, "", QStringLiteral("2024-02-29 noon"), refused},
                      TextCase{ftString, "", QStringLiteral(" as is "), QStringLiteral(" as is ")},
                      TextCase{
                          ftMemo, "", QStringLiteral("Grüße"), QStringLiteral("Grüße").toUtf8()},
                      TextCase{ftBlob, "", QStringLiteral("ab"), QByteArray("ab")}));

// For a string field even a null QString is a value, whereas the table above has empty text in an
// ftInteger field give NULL.
TEST(FieldValue, EmptyTextOfAStringFieldIsNotNull)
{
    const QVariant v = textToFieldValue(fieldOf(ftString), QString());
    EXPECT_TRUE(v.isValid());
    EXPECT_FALSE(v.isNull());
    // Can't tell null from empty, since Qt treats the two as equal; the checks above do that part.
    EXPECT_EQ(v.toString(), QString());
}

TEST(FieldValue, VariantsTakeTheFieldsTypedForm)
{
    EXPECT_EQ(toFieldValue(fieldOf(ftInteger), 5).typeId(), QMetaType::LongLong);
    // A double is accepted for an integer field when it is whole; 5.5 is refused rather than
    // rounded.
    EXPECT_EQ(toFieldValue(fieldOf(ftInteger), 5.0), QVariant(qint64(5)));
    EXPECT_THROW(toFieldValue(fieldOf(ftInteger), 5.5), ValueError);
    EXPECT_EQ(toFieldValue(fieldOf(ftFloat), 3), QVariant(3.0));
    EXPECT_EQ(toFieldValue(fieldOf(ftBCD), 2.5), QVariant(QStringLiteral("2.5")));
    // The time of day is dropped without an error.
    EXPECT_EQ(toFieldValue(fieldOf(ftDate), QDateTime(QDate(2024, 1, 2), QTime(3, 4))),
              QVariant(QDate(2024, 1, 2)));
    // A number is no date and is refused, while the string field below takes the same 7 as its
    // text.
    EXPECT_THROW(toFieldValue(fieldOf(ftDate), 7), ValueError);
    EXPECT_EQ(toFieldValue(fieldOf(ftString), 7), QVariant(QStringLiteral("7")));
    EXPECT_FALSE(toFieldValue(fieldOf(ftInteger), QVariant()).isValid());
}

// NULL sorts before any value and equals another NULL. ftBCD compares by number although it is
// held as text: 10.5 is above 9.75, and 1.50 equals 1.5. ftString compares as text, so "10" comes
// before "9". Letter case doesn't decide: "apple" precedes "Banana", though by character code 'B'
// (66) is below 'a' (97).
TEST(FieldValue, OrdersTypedValues)
{
    struct Case
    {
        TFieldType type;
        QVariant a;
        QVariant b;
        int sign;
    };
    const QList<Case> cases{
        {ftInteger, QVariant(), qint64(-5), -1},
        {ftInteger, QVariant(), QVariant(), 0},
        {ftInteger, qint64(10), qint64(9), 1},
        {ftFloat, 1.5, qint64(2), -1},
        {ftBCD, QStringLiteral("10.5"), QStringLiteral("9.75"), 1},
        {ftBCD, QStringLiteral("1.50"), QStringLiteral("1.5"), 0},
        {ftString, QStringLiteral("10"), QStringLiteral("9"), -1},
        {ftString, QStringLiteral("apple"), QStringLiteral("Banana"), -1},
        {ftMemo, QByteArray("b"), QByteArray("A"), 1},
        {ftDate, QDate(2024, 1, 1), QDate(2023, 12, 31), 1},
        {ftBoolean, false, true, -1},
    };
    for (const Case &c : cases) {
        const int r = compareFieldValues(c.type, c.a, c.b);
        // Reduces the result to -1, 0 or 1, since only its sign is checked: a result of 7 counts
        // as 1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign)
            << c.a.toString().toStdString() << " vs " << c.b.toString().toStdString();
    }
}

} // namespace
