#include "shell/password_mask.h"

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
        {"pwd='a'junk;x=1", "pwd=********junk;x=1"},
        {"Password=;User ID=u", "Password=;User ID=u"},
        {"Provider=MSDASQL;Extended Properties=\"DSN=x;PWD=y\";a=b",
         "Provider=MSDASQL;Extended Properties=\"DSN=x;PWD=********\";a=b"},
        {"Extended Properties='DSN=x'", "Extended Properties='DSN=x'"},
        {"Password=a;Password=b", "Password=********;Password=********"},
        {"Password=last", "Password=********"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(maskConnectionPasswords(QString::fromUtf8(c.text)), QString::fromUtf8(c.masked))
            << c.text;
    }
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
