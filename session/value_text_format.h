#pragma once

#include <QByteArray>
#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

#include <memory>
#include <vector>

// The display texts valueToText gives dates, times and numbers, in one locale: the short date
// with a four-digit year, the long time without the zone (ISO forms in the C locale), numbers
// with the locale's decimal separator and no grouping. The locale's formats are read once;
// the usual all-digit forms are written by hand, any other form goes through QLocale, so the
// texts are those of QLocale either way. Immutable after construction.
class ValueTextFormat
{
public:
    explicit ValueTextFormat(const QLocale &locale);

    // The formats of the default QLocale, read again whenever it has changed.
    static const ValueTextFormat &current();
    // The same, shared: a result set reads it once and keeps it while it lists.
    static std::shared_ptr<const ValueTextFormat> currentShared();

    // True when dates show as "yyyy-MM-dd" and times as "HH:mm:ss": such texts of valid values
    // (years 1 to 9999, whole seconds) can be shown as they are.
    bool isIso() const { return m_iso; }

    // The date format ("yyyy-MM-dd" in the C locale) and the time format ("HH:mm:ss").
    const QString &dateFormat() const { return m_dateFormat; }
    const QString &timeFormat() const { return m_timeFormat; }

    // Texts of invalid dates and times are "", as QDate::toString gives them. The append forms
    // add the same text to out (listings build their lines with them).
    QString dateText(QDate date) const;
    void appendDateText(QString &out, QDate date) const;
    QString timeText(QTime time) const;
    void appendTimeText(QString &out, QTime time) const;
    // The date, a blank and the time.
    QString dateTimeText(QDate date, QTime time) const;
    void appendDateTimeText(QString &out, QDate date, QTime time) const;
    // The double rounded to 15 significant digits, trailing zeros dropped (0.1 + 0.2 gives
    // 0.3); exponent form only below 1e-5 and from 1e15 on. NaN and infinities as
    // QString::number gives them.
    QString floatText(double value) const;
    void appendFloatText(QString &out, double value) const;
    // The texts above as UTF-8, appended to out.
    void appendDateUtf8(QByteArray &out, QDate date) const;
    void appendTimeUtf8(QByteArray &out, QTime time) const;
    void appendDateTimeUtf8(QByteArray &out, QDate date, QTime time) const;
    void appendFloatUtf8(QByteArray &out, double value) const;
    // The same text with '.', '-' and ASCII digits, whatever the locale.
    static QString plainFloatText(double value);
    // A decimal text with '.' as its point, with the locale's decimal separator instead.
    QString decimalText(QString text) const;

private:
    enum class Part : unsigned char {
        Literal,
        Day,
        Day2,
        Month,
        Month2,
        Year4,
        Hour,
        Hour2,
        Hour12,
        Hour12x2,
        Minute,
        Minute2,
        Second,
        Second2,
        AmPm,
        AmPmLower
    };
    struct Token
    {
        Part part = Part::Literal;
        qsizetype start = 0; // literal text: range in m_literals
        qsizetype size = 0;
    };
    // A format split into parts; empty (with usable false) when it holds anything but the
    // numeric parts, so that QLocale formats it.
    struct CompiledFormat
    {
        std::vector<Token> tokens;
        qsizetype maxSize = 0; // characters at most
        bool usable = false;
    };

    CompiledFormat compile(const QString &format, bool forDate);
    // Writes the text and returns its end; nullptr when the value is beyond the hand-written
    // forms (a year outside 1..9999).
    char16_t *write(const CompiledFormat &format, char16_t *out, QDate date, QTime time) const;
    // The hand-written forms into buffer (room for 64 characters); nullptr where QLocale
    // has to write the text.
    char16_t *writeDate(char16_t *buffer, QDate date) const;
    char16_t *writeTime(char16_t *buffer, QTime time) const;
    char16_t *writeDateTime(char16_t *buffer, QDate date, QTime time) const;
    // ASCII text of a finite double into buffer (room for 64); nullptr for NaN, infinities.
    static char *writeFloat(char *buffer, double value);
    QString qlocaleTimeText(QTime time) const;

    QLocale m_source; // as given: the key current() compares with
    QLocale m_locale; // without group separators
    QString m_dateFormat;
    QString m_timeFormat;
    QString m_literals;
    CompiledFormat m_date;
    CompiledFormat m_time;
    QString m_decimalPoint;
    bool m_iso = false;          // "yyyy-MM-dd" and "HH:mm:ss": date and time written at once
    bool m_plainNumbers = false; // '.', '-' and ASCII digits: numbers written by hand
};
