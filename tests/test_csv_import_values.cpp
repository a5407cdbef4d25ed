#include "exchange/csv_import_values.h"

#include "session/db_error.h"
#include "session/field_value.h"
#include "tests/locale_scope.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

struct Reading
{
    QVariant value;
    QString error;
};

// A refused cell leaves value as an invalid QVariant and error filled. Exceptions other than
// DbError pass through and fail the test.
template<typename Read>
Reading readCell(Read read, const FieldDef &field, const QString &text)
{
    Reading r;
    try {
        r.value = read(field, text);
    } catch (const DbError &e) {
        r.error = e.message();
    }
    return r;
}

// Both readings of one cell: the general one, then the CSV one.
std::pair<Reading, Reading> readBoth(const FieldDef &field, const char *cell)
{
    const QString text = QString::fromLatin1(cell);
    return {readCell(textToFieldValue, field, text), readCell(csvCellValue, field, text)};
}

// A date-and-time cell reads as the general reading does, date and time alike, whether the
// quick ISO form takes it or not; errors are the same.
TEST(CsvCellValue, DateTimeCellsReadAsTheGeneralReading)
{
    FieldDef field;
    field.name = QStringLiteral("created");
    field.type = ftDateTime;
    const char *const cells[] = {
        "2024-01-02",
        "2024-01-02 03:04",
        "2024-01-02T3:04",
        "2024-01-02 03:04:05",
        " 2024-12-31 23:59:59 ",
        "2024-02-29 10:00:00.5",
        "2024-02-29 10:00:00.05",
        "0999-06-30 00:00:00",
        "",
        "  ",
    };
    for (const char *cell : cells) {
        SCOPED_TRACE(cell);
        const auto [expected, got] = readBoth(field, cell);
        ASSERT_TRUE(expected.error.isEmpty());
        ASSERT_EQ(got.value.isNull(), expected.value.isNull());
        if (expected.value.isNull())
            continue;
        ASSERT_EQ(got.value.typeId(), QMetaType::QDateTime);
        EXPECT_EQ(got.value.toDateTime().date(), expected.value.toDateTime().date());
        EXPECT_EQ(got.value.toDateTime().time(), expected.value.toDateTime().time());
    }
    const char *const bad[] = {
        "2023-02-29 10:00",
        "2024-01-02 24:00:00",
        "2024-01-02 10:60",
        "2024-01-02 10:00:00.",
        "2024-01-02 10:00:00x",
        "2024-1-02",
        "nonsense",
    };
    for (const char *cell : bad) {
        SCOPED_TRACE(cell);
        const auto [expected, got] = readBoth(field, cell);
        EXPECT_EQ(got.error, expected.error);
    }
}

// The stored text form of a date and time is exactly the text csvCellValue's value gives back
// in that form; every other text is refused, to be read as csvCellValue reads it.
TEST(CsvCellValue, StoredDateTimeTextIsWhatTheValueWritesBack)
{
    FieldDef field;
    field.name = QStringLiteral("created");
    field.type = ftDateTime;
    const char *const stored[] = {
        "2024-01-02 03:04:05",
        "2024-02-29 23:59:59",
        "0001-01-01 00:00:00",
        "9999-12-31 23:59:59",
    };
    for (const char *cell : stored) {
        SCOPED_TRACE(cell);
        const QString text = QString::fromLatin1(cell);
        EXPECT_TRUE(isStoredDateTimeText(text));
        EXPECT_EQ(
            csvCellValue(field, text).toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            text);
    }
    const char *const others[] = {
        "2023-02-29 10:00:00", // no such day
        "2024-01-02 24:00:00",
        "2024-01-02 10:60:00",
        "2024-01-02 10:00:60",
        "0000-01-01 00:00:00",
        "2024-01-02T03:04:05",
        "2024-01-02 03:04",
        "2024-01-02 3:04:05",
        " 2024-01-02 03:04:05",
        "2024-01-02 03:04:05.5",
        "2024-01-02",
        "2024-01-02 03:04:0x",
        "",
    };
    for (const char *cell : others) {
        SCOPED_TRACE(cell);
        EXPECT_FALSE(isStoredDateTimeText(QString::fromLatin1(cell)));
    }
}

// A date and time with more digits than milliseconds or with a zone goes to the database as
// text, in ISO form whatever form it came in, every digit and the zone kept.
TEST(CsvCellValue, PreciseDateTimesKeepEveryDigitAndTheZone)
{
    FieldDef field;
    field.name = QStringLiteral("created");
    field.type = ftDateTime;
    const LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    const struct
    {
        const char *cell;
        const char *value;
    } cases[] = {
        {"2024-07-01 10:00:00.123456+00", "2024-07-01 10:00:00.123456+00"},
        {"2024-02-29 10:00:00.123456", "2024-02-29 10:00:00.123456"},
        {" 01.07.2024 10:00:00.123456 ", "2024-07-01 10:00:00.123456"},
        {"2024-07-01T10:00:00Z", "2024-07-01 10:00:00Z"},
        {"1999-12-31 23:30:00.5-05:30", "1999-12-31 23:30:00.5-05:30"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cell);
        const QVariant value = csvCellValue(field, QString::fromLatin1(c.cell));
        EXPECT_EQ(value.typeId(), QMetaType::QString);
        EXPECT_EQ(value.toString(), QLatin1String(c.value));
    }
    // A date that is none stays an error; milliseconds alone stay a typed value.
    EXPECT_THROW(csvCellValue(field, QStringLiteral("2024-13-01 10:00:00.123456")), DbError);
    EXPECT_EQ(csvCellValue(field, QStringLiteral("2024-02-29 10:00:00.123")).typeId(),
              QMetaType::QDateTime);
}

// Numbers read as the general reading reads them: the same type, value and error.
TEST(CsvCellValue, NumberCellsReadAsTheGeneralReading)
{
    struct Case
    {
        TFieldType type;
        // Every row fills all twelve places, padded with "" where needed. A shorter row would
        // leave null pointers, which std::string cannot be built from.
        const char *cells[12];
    };
    // Limits are tried on both sides: 32767 and 32768 for ftSmallint, 65535 and 65536 for ftWord,
    // and 2147483648 as one past the largest 32-bit signed integer.
    const Case cases[] = {
        {ftInteger,
         {"0",
          "-0",
          "007",
          "123456789",
          "-2147483648",
          "2147483648",
          " 5 ",
          "+5",
          "1.5",
          "",
          "x1",
          "1234567890"}},
        {ftSmallint,
         {"32767",
          "32768",
          "-32768",
          "-32769",
          "12",
          "-",
          "--1",
          "1-",
          "0x10",
          "",
          "99999",
          "1e3"}},
        {ftWord, {"65535", "65536", "-1", "0", "", "7", "00000", "1 2", "a", "", "", ""}},
        {ftLargeint,
         {"999999999", "-999999999", "9223372036854775807", "", "1", "", "", "", "", "", "", ""}},
        {ftFloat,
         {"1.25",
          "-0",
          "-0.5",
          "0.1",
          ".5",
          "5.",
          "-.5",
          "1e5",
          "1,5",
          " 2.5 ",
          "123456789012345678901234567890.123",
          "-1e-3"}},
    };
    for (const Case &c : cases) {
        FieldDef field;
        field.name = QStringLiteral("n");
        field.type = c.type;
        for (const char *cell : c.cells) {
            SCOPED_TRACE(std::string(cell) + " as type " + std::to_string(int(c.type)));
            const auto [expected, got] = readBoth(field, cell);
            EXPECT_EQ(got.error, expected.error);
            // The type is compared on its own because QVariant's == converts between number types,
            // so an int 5 would equal a 64-bit 5.
            EXPECT_EQ(got.value.typeId(), expected.value.typeId());
            EXPECT_EQ(got.value, expected.value);
        }
    }
}

} // namespace

// A cell written with a sniffed or chosen decimal mark or date order reads as that number or
// date; a cell in no such form, and an error, read as csvCellValue reads them.
TEST(CsvCellValue, DecimalMarksAndDateOrders)
{
    FieldDef amount;
    amount.name = QStringLiteral("amount");
    amount.type = ftFloat;
    FieldDef count;
    count.name = QStringLiteral("id");
    count.type = ftInteger;
    FieldDef born;
    born.name = QStringLiteral("born");
    born.type = ftDateTime;
    const CsvCellFormat comma{QLatin1Char(','), CsvDateOrder::Unknown};
    const CsvCellFormat point{QLatin1Char('.'), CsvDateOrder::Unknown};
    const CsvCellFormat dmy{QChar(), CsvDateOrder::DayMonthYear};
    const CsvCellFormat mdy{QChar(), CsvDateOrder::MonthDayYear};
    const struct
    {
        const FieldDef &field;
        CsvCellFormat format;
        const char *cell;
        QVariant value;
        const char *error;
    } cases[] = {
        {amount, comma, "1.234,56", 1234.56, ""},
        {amount, comma, "-1234,5", -1234.5, ""},
        {amount, comma, "12", 12.0, ""},
        {amount, point, "1,234.56", 1234.56, ""},
        {amount, point, "1234.5", 1234.5, ""},
        {count, comma, "1.234", qint64(1234), ""},
        {count, comma, "12,5", {}, "'12,5' is not a valid integer value for field 'id'"},
        {amount, comma, "abc", {}, "'abc' is not a valid floating point value for field 'amount'"},
        {born, dmy, "24.12.1990", QDateTime(QDate(1990, 12, 24), QTime(0, 0), Qt::UTC), ""},
        {born, dmy, "1.2.2000 10:30", QDateTime(QDate(2000, 2, 1), QTime(10, 30), Qt::UTC), ""},
        {born, mdy, "12/24/1990", QDateTime(QDate(1990, 12, 24), QTime(0, 0), Qt::UTC), ""},
        {born, mdy, "24/12/1990", {}, "'24/12/1990' is not a valid date and time"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cell);
        const Reading got = readCell(
            [&](const FieldDef &f, const QString &t) { return csvCellValueIn(f, t, c.format); },
            c.field,
            QString::fromLatin1(c.cell));
        if (*c.error) {
            EXPECT_TRUE(got.error.startsWith(QLatin1String(c.error))) << got.error.toStdString();
        } else {
            EXPECT_TRUE(got.error.isEmpty()) << got.error.toStdString();
            EXPECT_EQ(got.value, c.value);
        }
    }
}
