#include "session/connection.h"
#include "session/odbc_catalog.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Points the driver manager's user data source file at a file of the test's own for one
// scope (the driver manager reads the variable on every call).
class ScopedUserDataSources
{
public:
    explicit ScopedUserDataSources(const QString &path)
        : m_hadOld(qEnvironmentVariableIsSet("ODBCINI"))
        , m_old(qgetenv("ODBCINI"))
    {
        qputenv("ODBCINI", QFile::encodeName(path));
    }
    ~ScopedUserDataSources()
    {
        if (m_hadOld)
            qputenv("ODBCINI", m_old);
        else
            qunsetenv("ODBCINI");
    }

private:
    bool m_hadOld;
    QByteArray m_old;
};

} // namespace

TEST(OdbcCatalogTest, ListsTheInstalledDriversTheTestsConnectWith)
{
    const QStringList drivers = odbcDrivers();
    EXPECT_TRUE(drivers.contains(QStringLiteral("SQLite3"))) << drivers.join(u',').toStdString();
    // Each name once, none empty.
    for (const QString &driver : drivers)
        EXPECT_FALSE(driver.isEmpty());
    EXPECT_EQ(QSet<QString>(drivers.begin(), drivers.end()).size(), drivers.size());
}

TEST(OdbcCatalogTest, ListsUserDataSourcesAndTheyOpen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("odbc.ini"));
    const QString database = dir.filePath(QStringLiteral("dsn.db"));
    {
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Welkor Test Source]\nDriver=SQLite3\nDatabase=" + QFile::encodeName(database)
                   + "\n\n[Second Source]\nDriver=SQLite3\nDatabase=/nonexistent/x.db\n");
    }
    const ScopedUserDataSources scope(ini);

    const QList<OdbcDataSource> sources = odbcDataSources();
    QStringList names;
    for (const OdbcDataSource &source : sources)
        names.append(source.name);
    const qsizetype first = names.indexOf(QStringLiteral("Welkor Test Source"));
    ASSERT_GE(first, 0) << names.join(u',').toStdString();
    EXPECT_EQ(sources.at(first).description, QStringLiteral("SQLite3"));
    EXPECT_EQ(names.indexOf(QStringLiteral("Second Source")), first + 1);

    // A listed name is what a connection string's DSN needs.
    Connection connection;
    connection.setConnectionString(
        QStringLiteral("Provider=MSDASQL;Data Source=Welkor Test Source"));
    {
#if defined(__SANITIZE_ADDRESS__)
        // The SQLite ODBC driver reads a DSN through a library it loads and unloads again;
        // what that library keeps cannot be attributed (or suppressed) after the unload.
        __lsan::ScopedDisabler ignoreDriverAllocations;
#endif
        connection.open();
    }
    EXPECT_TRUE(connection.connected());
}
