/*
 * Checks the formatter's date, time and number texts against a slow reference built on QLocale,
 * over the locales Qt lists plus C. For each locale, a ValueTextFormat and a ReferenceText are
 * built from the same QLocale; their patterns are compared first, then the returned and appended
 * texts value by value. Numbers the reference cannot serve are pinned by a table of literals in
 * the C locale. The last two tests cover valueToText, which reads the process-wide default locale
 * and so has to restore it, and appendUtf8, which is held to QString::fromUtf8.
 */
#include "common/append_utf8.h"
#include "session/driver.h"
#include "session/value_text_format.h"

#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

// Readable failure messages (internal linkage: other test files may print Qt texts too).
static void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

// The double rounded to 15 significant digits by the C library's printf.
double printf15(double v)
{
    // The longest result has 22 characters, as in -1.79769313486232e+308, so the text is never
    // cut.
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", v);
    // Parsing the digits back gives the nearest double: 0.1 + 0.2 prints as 0.3 and returns as
    // exactly the double 0.3. The largest double prints as 1.79769313486232e+308, which lies above
    // the range and comes back as infinity.
    return std::strtod(text, nullptr);
}

// The display texts as QLocale gives them, computed the long way: the reference the cached
// and hand-written forms must match in every locale.
struct ReferenceText
{
    explicit ReferenceText(const QLocale &base)
        : locale(base)
    {
        // Without this option German would give 1.234,5 for 1234.5. It has to be set before
        // number() is used.
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        // C takes fixed ISO-like patterns and returns early, so neither the year widening nor the
        // zone removal below touches them.
        if (locale.language() == QLocale::C) {
            dateFormat = QStringLiteral("yyyy-MM-dd");
            timeFormat = QStringLiteral("HH:mm:ss");
            return;
        }
        dateFormat = locale.dateFormat(QLocale::ShortFormat);
        // Two-digit years are widened, dd.MM.yy becoming dd.MM.yyyy. The check matters because
        // replacing yy inside an existing yyyy would double it to eight letters.
        if (!dateFormat.contains(QLatin1String("yyyy")))
            dateFormat.replace(QLatin1String("yy"), QLatin1String("yyyy"));
        timeFormat = locale.timeFormat(QLocale::LongFormat);
        // The long format carries the time zone as t. Removing it from "HH:mm:ss t" leaves a space
        // at the end, which the trim takes away.
        timeFormat.remove(QLatin1Char('t'));
        timeFormat = timeFormat.trimmed();
    }

    // QDate does the formatting, so the locale contributes only the pattern. An invalid date gives
    // an empty text.
    QString date(QDate d) const { return d.toString(dateFormat); }
    // Milliseconds follow the seconds when there are any, trailing zeros dropped.
    QString time(QTime t) const
    {
        QString text = t.toString(timeFormat);
        // An invalid QTime reports -1 for its milliseconds, so the non-zero test alone would let
        // it add a fraction to an empty text.
        if (t.isValid() && t.msec() != 0) {
            // Padding to three digits keeps the place value: 5 ms becomes .005, while 500 becomes
            // .500 and is then cut to .5. The loop stops before the point because the milliseconds
            // are not zero.
            QString ms = QString::asprintf(".%03d", t.msec());
            while (ms.endsWith(QLatin1Char('0')))
                ms.chop(1);
            text += ms;
        }
        return text;
    }
    // Rounded to 15 significant digits, trailing zeros dropped.
    QString number(double v) const
    {
        // These are handled first and written by QString::number, so their text is the same in
        // every locale.
        if (std::isnan(v) || std::isinf(v))
            return QString::number(v);
        if (v == 0)
            return locale.toString(0); // -0 too
        // printf's rounding (what sqlite3 shows), then the shortest text of that number.
        const double rounded = printf15(v);
        // The lower limit tests the original value and the upper one the rounded value. So 9.99e-6
        // takes the exponent form and 1e-5 stays 0.00001, while 999999999999999.9 first rounds up
        // to 1e15 and then takes the exponent form too.
        if (std::fabs(v) < 1e-5 || std::fabs(rounded) >= 1e15)
            return locale.toString(rounded, 'e', QLocale::FloatingPointShortest);
        return locale.toString(rounded, 'f', QLocale::FloatingPointShortest);
    }

    QLocale locale;
    QString dateFormat;
    QString timeFormat;
};

QList<QLocale> allLocales()
{
    QList<QLocale> locales
        = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    // C goes first, and as the tests use ASSERT, a fault in the plain formats stops them before
    // any translated locale is tried.
    locales.prepend(QLocale::c());
    return locales;
}

QList<double> sampleNumbers()
{
    // The fixed values sit on the edges: both zeros, both sides of the switches to exponent form
    // at 1e-5 and 1e15, sums that need rounding, and the extremes of the type.
    QList<double> numbers = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             1.25,
                             -2.5,
                             0.1,
                             0.3,
                             0.1 + 0.2,
                             1.0 / 3.0,
                             2.0 / 3.0,
                             100.0,
                             123456.789,
                             1e-5,
                             1.5e-5,
                             9.99e-6,
                             0.00012345,
                             999999999999999.0,
                             999999999999999.9,
                             1e15,
                             1.5e15,
                             123456789012345.6,
                             4503599627370496.5,
                             1e300,
                             -1e-300,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    // The fixed seed repeats the same values on every run of a build, so a failure can be
    // reproduced.
    std::mt19937_64 random(20240101);
    for (int i = 0; i < 3000; ++i) {
        // Amounts with a few decimals, plain random doubles and random bit patterns.
        const int decimals = int(random() % 9);
        const double scale = std::pow(10.0, decimals);
        const auto whole = qint64(random() % 100000000000000ULL) - 50000000000000LL;
        // The modulus varies the digit count and keeps the sign: -123456 with modulus 1000 leaves
        // -456, and a scale of 100 makes that -4.56.
        numbers.append(double(whole % qint64(std::pow(10.0, 1 + random() % 15))) / scale);
        // The shift keeps 53 bits, as many as a double holds exactly, and the exponent then runs
        // from -90 to 29.
        numbers.append(std::ldexp(double(random() >> 11), int(random() % 120) - 90));
        const quint64 bits = random();
        double value = 0;
        // Copying the raw bits reaches NaNs, infinities, subnormals and huge exponents that
        // arithmetic would rarely produce.
        std::memcpy(&value, &bits, sizeof value);
        numbers.append(value);
    }
    return numbers;
}

} // namespace

TEST(ValueTextFormat, DatesAndTimesMatchQLocaleInEveryLocale)
{
    // Years with one, three and five digits and a negative one test the padding of yyyy; the last
    // entry is invalid.
    const QList<QDate> dates = {QDate(2024, 1, 1),
                                QDate(2024, 12, 31),
                                QDate(1999, 9, 9),
                                QDate(1, 1, 1),
                                QDate(999, 5, 17),
                                QDate(9999, 12, 31),
                                QDate(10000, 1, 1),
                                QDate(-5, 3, 4),
                                QDate()};
    // Midnight, noon and 13:01 separate 12-hour from 24-hour patterns, and the last entry is
    // invalid.
    const QList<QTime> times = {QTime(0, 0, 0),
                                QTime(0, 5, 7),
                                QTime(9, 8, 7, 654),
                                QTime(11, 59, 59),
                                QTime(12, 0, 0),
                                QTime(13, 1, 2),
                                QTime(23, 59, 59, 999),
                                QTime()};
    for (const QLocale &locale : allLocales()) {
        const ValueTextFormat format(locale);
        const ReferenceText reference(locale);
        // Patterns are compared before any text, so a wrong pattern is reported as such and not as
        // a wrong date.
        ASSERT_EQ(format.dateFormat(), reference.dateFormat) << qPrintable(locale.name());
        ASSERT_EQ(format.timeFormat(), reference.timeFormat) << qPrintable(locale.name());
        for (const QDate &date : dates) {
            ASSERT_EQ(format.dateText(date), reference.date(date))
                << qPrintable(locale.name()) << " " << qPrintable(date.toString(Qt::ISODate));
            for (const QTime &time : times) {
                // The space is always there: with an invalid date and an invalid time the expected
                // text is a single space.
                const QString expected
                    = reference.date(date) + QLatin1Char(' ') + reference.time(time);
                ASSERT_EQ(format.dateTimeText(date, time), expected)
                    << qPrintable(locale.name()) << " " << qPrintable(date.toString(Qt::ISODate))
                    << " " << qPrintable(time.toString(Qt::ISODateWithMs));
                // The starting letter shows that the call adds to the buffer and does not
                // overwrite it.
                QString appended = QStringLiteral("x");
                format.appendDateTimeText(appended, date, time);
                ASSERT_EQ(appended, QLatin1Char('x') + expected);
            }
        }
        for (const QTime &time : times) {
            ASSERT_EQ(format.timeText(time), reference.time(time))
                << qPrintable(locale.name()) << " " << qPrintable(time.toString());
            QString appended;
            format.appendTimeText(appended, time);
            ASSERT_EQ(appended, reference.time(time));
        }
    }
}

TEST(ValueTextFormat, NumbersMatchQLocaleInEveryLocale)
{
    const QList<double> numbers = sampleNumbers();
    for (const QLocale &locale : allLocales()) {
        const ValueTextFormat format(locale);
        const ReferenceText reference(locale);
        // Every number in a few locales, a sample in the others: the paths are per locale
        // kind ('.' and ASCII digits, or not).
        const qsizetype step = locale.language() == QLocale::C
                                       || locale.name() == QLatin1String("de_DE")
                                       || locale.name() == QLatin1String("en_US")
                                   ? 1
                                   : 97;
        for (qsizetype i = 0; i < numbers.size(); i += step) {
            const double value = numbers[i];
            // Subnormals (fewer digits to round to) and the largest doubles (which round past
            // the range) the reference cannot serve: FifteenSignificantDigits pins them.
            if (std::fpclassify(value) == FP_SUBNORMAL
                || (std::isfinite(value) && !std::isfinite(printf15(value))))
                continue;
            ASSERT_EQ(format.floatText(value), reference.number(value))
                << qPrintable(locale.name()) << " " << qPrintable(QString::number(value, 'g', 17));
            QString appended = QStringLiteral("=");
            format.appendFloatText(appended, value);
            ASSERT_EQ(appended, QLatin1Char('=') + reference.number(value));
        }
        // Only the decimal point is translated: German gives -12,50, with the trailing zero kept
        // and the minus sign as it was.
        ASSERT_EQ(format.decimalText(QStringLiteral("-12.50")),
                  QStringLiteral("-12.50").replace(QLatin1Char('.'), locale.decimalPoint()));
    }
}

TEST(ValueTextFormat, FifteenSignificantDigits)
{
    // The last entry cannot come from formatting a rounded double, since its text parses back as
    // infinity; the digits have to be taken as text.
    struct Case
    {
        double value;
        const char *text;
    } const cases[] = {
        {0.1 + 0.2, "0.3"},
        {37.620000000000005, "37.62"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {123456789.123456789, "123456789.123457"},
        {1e-5, "0.00001"},
        {1.5e-7, "1.5e-07"},
        {1e20, "1e+20"},
        {-2.5, "-2.5"},
        {0.0, "0"},
        {999999999999999.9, "1e+15"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::max(), "1.79769313486232e+308"},
    };
    const ValueTextFormat format(QLocale::c());
    for (const Case &c : cases)
        EXPECT_EQ(format.floatText(c.value), QString::fromLatin1(c.text)) << c.text;
    EXPECT_EQ(ValueTextFormat(QLocale(QLocale::German)).floatText(0.1 + 0.2),
              QStringLiteral("0,3"));
    // This form is static and takes no locale, so it gives the point where the German formatter
    // above gives a comma.
    EXPECT_EQ(ValueTextFormat::plainFloatText(0.1 + 0.2), QStringLiteral("0.3"));
    EXPECT_EQ(format.timeText(QTime(13, 45, 10, 500)), QStringLiteral("13:45:10.5"));
    EXPECT_EQ(format.dateTimeText(QDate(2024, 2, 29), QTime(13, 45, 10, 250)),
              QStringLiteral("2024-02-29 13:45:10.25"));
}

TEST(ValueTextFormat, ValueToTextFollowsTheDefaultLocale)
{
    const QVariant when = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC);
    // These three checks rely on the default locale at entry giving ISO dates and a decimal point,
    // as C does.
    EXPECT_EQ(valueToText(ftDateTime, when), QStringLiteral("2024-03-05 14:07:09"));
    EXPECT_EQ(valueToText(ftFloat, 1234.5), QStringLiteral("1234.5"));
    EXPECT_EQ(valueToText(ftBCD, QStringLiteral("7.25")), QStringLiteral("7.25"));

    // A default-constructed QLocale takes the current default, so it must be created before
    // setDefault.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The German texts are only collected here and checked after the restore, so no expectation
    // runs under the changed default.
    const QString dateTime = valueToText(ftDateTime, when);
    const QString number = valueToText(ftFloat, 1234.5);
    const QString decimal = valueToText(ftBCD, QStringLiteral("7.25"));
    QLocale::setDefault(saved);

    EXPECT_EQ(dateTime, QStringLiteral("05.03.2024 14:07:09"));
    EXPECT_EQ(number, QStringLiteral("1234,5"));
    EXPECT_EQ(decimal, QStringLiteral("7,25"));
    // Asking again after the restore shows that no German format is kept: a stale one would give
    // 1234,5.
    EXPECT_EQ(valueToText(ftFloat, 1234.5), QStringLiteral("1234.5"));
}

TEST(AppendUtf8, DecodesAsFromUtf8)
{
    // The first byte order mark is a separate literal because the b of "bom" would otherwise be
    // read as part of the hex escape. The last entry passes its length of 10, since a plain C
    // string would end at the NUL.
    QList<QByteArray> inputs = {QByteArray(),
                                QByteArray("plain ascii"),
                                QByteArray("\xEF\xBB\xBF"
                                           "bom first"),
                                QByteArray("bom \xEF\xBB\xBF inside"),
                                QByteArray("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),
                                QByteArray("cut \xE2\x82"),
                                QByteArray("bad \xFF\xC0\xAF\xED\xA0\x80 bytes"),
                                QByteArray("nul\0inside", 10)};
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        QByteArray bytes;
        const int size = int(random() % 12);
        for (int k = 0; k < size; ++k) {
            // ASCII, lead and continuation bytes are mixed so that short strings often hold valid,
            // cut and broken sequences.
            static const char pool[] = "ab\x7f\x80\xbf\xc3\xa9\xe2\x82\xac\xef\xbb\xbf\xf0\x9f\xff";
            // Subtracting one keeps the literal's terminating NUL out of the draw.
            bytes.append(pool[random() % (sizeof pool - 1)]);
        }
        inputs.append(bytes);
    }
    for (const QByteArray &bytes : inputs) {
        // With a prefix, a byte order mark that starts the input must still vanish although it no
        // longer starts the output.
        for (const QString &prefix : {QString(), QStringLiteral("pre ")}) {
            QString out = prefix;
            appendUtf8(out, bytes);
            ASSERT_EQ(out, prefix + QString::fromUtf8(bytes)) << bytes.toHex().constData();
        }
    }
}
