#pragma once

#include <QString>

// How passwords are shown on screen: never in clear text.
inline constexpr char PasswordMask[] = "********";

// The connection string with the value of every password pair (Password, Pwd, also inside an
// "Extended Properties" value) replaced by the mask, quotes and all; every other character
// stays as it is. An empty password stays empty.
QString maskConnectionPasswords(const QString &connectionString);

// A connection property's value as it may be shown: the mask for a non-empty password, the
// passwords inside an "Extended Properties" value masked, any other value as it is.
QString maskedPropertyValue(const QString &name, const QString &value);
