/*
 * Masks connection strings, edits the masked text as a user would, and checks what restoring it
 * against the real text gives. Each case goes through masking first and then restoring, so the two
 * functions are tested as a pair. The second test does the same with lists of key and value pairs.
 */
#include "shell/masked_passwords.h"

#include "session/password_mask.h"

#include <gtest/gtest.h>

TEST(MaskedPasswords, WhatIsLeftMaskedComesBackAndWhatIsTypedStays)
{
    struct Case
    {
        const char *real;
        const char *edit; // applied to the masked text: "" keeps it as shown
        const char *result;
    };
    // Where two passwords share one remaining mask, that mask takes the first password, one. A
    // mask with no password behind it in the real text stays as typed.
    const Case cases[] = {
        {"Data Source=a;Password=s3", "", "Data Source=a;Password=s3"},
        {R"(Driver=x;PWD="a;b";UID=u)", "", R"(Driver=x;PWD="a;b";UID=u)"},
        {"DSN=d;Pwd={p;q}", "DSN=e;Pwd=********", "DSN=e;Pwd={p;q}"},
        {"DSN=d;Password=old", "DSN=d;Password=new", "DSN=d;Password=new"},
        {"Password=one;password=two", "", "Password=one;password=two"},
        {"Password=one;password=two", "password=********", "password=one"},
        {R"(Extended Properties="DSN=d;PWD=p")", "", R"(Extended Properties="DSN=d;PWD=p")"},
        {"Data Source=a", "Data Source=a;Password=********", "Data Source=a;Password=********"},
    };
    for (const Case &c : cases) {
        const QString real = QString::fromUtf8(c.real);
        const QString shown = maskConnectionPasswords(real);
        const QString edited = *c.edit ? QString::fromUtf8(c.edit) : shown;
        EXPECT_EQ(restoreMaskedPasswords(edited, real), QString::fromUtf8(c.result)) << c.real;
    }
}

TEST(MaskedPasswords, PairsRoundTrip)
{
    const ConnectionPairs real{{QStringLiteral("Password"), QStringLiteral("s")},
                               {QStringLiteral("Mode"), QStringLiteral("Read")},
                               {QStringLiteral("PWD"), QString()}};
    const ConnectionPairs shown = maskedPairs(real);
    EXPECT_EQ(shown.value(0).second, QLatin1String(PasswordMask));
    // An empty password is shown empty, not masked, so the display does not suggest that one is
    // set.
    EXPECT_EQ(shown.value(2).second, QString());
    EXPECT_EQ(restoreMaskedPairs(shown, real), real);
    ConnectionPairs typed = shown;
    typed[0].second = QStringLiteral("new");
    EXPECT_EQ(restoreMaskedPairs(typed, real).value(0).second, QStringLiteral("new"));
}
