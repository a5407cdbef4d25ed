#include "session/password_mask.h"

#include <gtest/gtest.h>

TEST(PasswordMaskTest, MasksPasswordValuesAndNothingElse)
{
    struct Case
    {
        const char *text;
        const char *masked;
    };
    const Case cases[] = {
        {"Data Source=a.db", "Data Source=a.db"},
        {"User ID=sa;Password=s3cret;Initial Catalog=x",
         "User ID=sa;Password=********;Initial Catalog=x"},
        {"UID=u;PWD={p;w}}d};Server=h", "UID=u;PWD=********;Server=h"},
        {"pwd = \"a\"\"b\" ;x=1", "pwd = ******** ;x=1"},
        {"pwd='a' ;x=1", "pwd=******** ;x=1"},
        {"Password=;User ID=u", "Password=;User ID=u"},
        {"Provider=MSDASQL;Extended Properties=\"DSN=x;PWD=y\";a=b",
         "Provider=MSDASQL;Extended Properties=\"DSN=x;PWD=********\";a=b"},
        {"Extended Properties='DSN=x'", "Extended Properties='DSN=x'"},
        {"Password=a;Password=b", "Password=********;Password=********"},
        {"Password=last", "Password=********"},
        // Malformed: everything after a password key is masked, wherever it stands, up to the
        // end: masking would move the piece's quotes and so the pairs after it.
        {"pwd='a'junk;x=1", "pwd=********"},
        {"Data Source='/tmp/q;Password=secret1", "Data Source='/tmp/q;Password=********"},
        {"Driver={NoSuchDriver;Pwd=secret2", "Driver={NoSuchDriver;Pwd=********"},
        {"Password=\"unterminated;x=1", "Password=********"},
        {"Data Source=\"x\"Password=s;y=1", "Data Source=\"x\"Password=********"},
        // Found by fuzzing: the mask closed the malformed value early and let the quoted
        // value after it read as pairs.
        {"a=\"x;Pwd=s\"junk;d=\"p;Pwd=t\"", "a=\"x;Pwd=********"},
        {"Extended Properties=\"DSN=x;PWD='y\";a=b",
         "Extended Properties=\"DSN=x;PWD=********\";a=b"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(maskConnectionPasswords(QString::fromUtf8(c.text)), QString::fromUtf8(c.masked))
            << c.text;
    }
}

TEST(PasswordMaskTest, HostileNestingAndSizeStayBounded)
{
    // Nested far deeper than any real string: masked whole, without deep recursion.
    QString nested;
    for (int i = 0; i < 200'000; ++i)
        nested += QStringLiteral("Extended Properties=");
    nested += QStringLiteral("Password=secret1");
    EXPECT_FALSE(maskConnectionPasswords(nested).contains(QStringLiteral("secret1")));

    // Many malformed pieces in a long string: linear, not one search per piece to the end.
    QString pieces;
    for (int i = 0; i < 200'000; ++i)
        pieces += QStringLiteral("a='b'c;");
    pieces += QStringLiteral("x='y'Pwd=secret2");
    EXPECT_FALSE(maskConnectionPasswords(pieces).contains(QStringLiteral("secret2")));
}

TEST(PasswordMaskTest, PropertyValues)
{
    EXPECT_EQ(maskedPropertyValue(QStringLiteral("Password"), QStringLiteral("x")),
              QStringLiteral("********"));
    EXPECT_EQ(maskedPropertyValue(QStringLiteral(" pwd"), QStringLiteral("x")),
              QStringLiteral("********"));
    EXPECT_EQ(maskedPropertyValue(QStringLiteral("Password"), QString()), QString());
    EXPECT_EQ(maskedPropertyValue(QStringLiteral("User ID"), QStringLiteral("sa")),
              QStringLiteral("sa"));
    EXPECT_EQ(
        maskedPropertyValue(QStringLiteral("Extended Properties"), QStringLiteral("DSN=x;PWD=y")),
        QStringLiteral("DSN=x;PWD=********"));
    // A property line cut at the ';' of a quoted value keeps its opening quote.
    EXPECT_EQ(maskedPropertyValue(QStringLiteral("Extended Properties"), QStringLiteral("\"PWD=y")),
              QStringLiteral("\"PWD=********"));
}
