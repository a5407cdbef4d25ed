#pragma once

#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <optional>

// A date and/or time read from a SQLite value. Naive values carry no zone; a text with a
// zone suffix ('Z', '+02:00') is turned into UTC, as SQLite's date functions do.
struct SqliteDateTime
{
    QDate date; // invalid when the value had no date part
    QTime time; // invalid when the value had no time part

    // The value as a QDateTime in UTC (naive: no local-time or daylight-saving shifts);
    // a missing time reads as midnight.
    QDateTime toDateTime() const;
};

// Parses 'YYYY-MM-DD', 'YYYY-MM-DD HH:MM[:SS[.fff]]' (blank or 'T' between), 'HH:MM[:SS[.fff]]',
// each optionally followed by 'Z' or '[+-]HH:MM'. Surrounding blanks are allowed.
std::optional<SqliteDateTime> parseSqliteDateTimeText(QByteArrayView text);

// A julian day number (SQLite REAL form); nothing when outside years 0..9999.
std::optional<SqliteDateTime> sqliteDateTimeFromJulianDay(double julianDay);

// Seconds since 1970-01-01 00:00 UTC (SQLite INTEGER form).
std::optional<SqliteDateTime> sqliteDateTimeFromUnixTime(qint64 seconds);

// The forms SQLite's date functions write, checked to hold a valid value (years 1 to 9999):
// 'YYYY-MM-DD HH:MM:SS', 'YYYY-MM-DD' and 'HH:MM:SS', exactly, nothing around them. Such a text
// is already what the ISO display forms show.
bool isPlainSqliteDateTimeText(QByteArrayView text);
bool isPlainSqliteDateText(QByteArrayView text);
bool isPlainSqliteTimeText(QByteArrayView text);
