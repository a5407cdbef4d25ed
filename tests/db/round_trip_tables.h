#pragma once

#include "session/connection.h"
#include "session/db_error.h"
#include "tests/db/test_backends.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QVariantList>

#include <gtest/gtest.h>

// A source table and an empty copy of it on the back end of the parameter, for tests that
// write the source to a file and read the file into the copy. Names are unique per process.
class RoundTripTables : public ::testing::TestWithParam<Backend>
{
protected:
    // Opens the back end (or skips) and makes both tables with the columns ("(...)").
    void createTables(const char *tag, const QString &columns)
    {
        OPEN_BACKEND(GetParam(), m_dir, m_db);
        const QString prefix = QStringLiteral("%1%2_")
                                   .arg(QLatin1String(tag))
                                   .arg(QCoreApplication::applicationPid());
        m_source = prefix + QStringLiteral("src");
        m_copy = prefix + QStringLiteral("copy");
        dropTables();
        for (const QString &table : {m_source, m_copy})
            exec(QStringLiteral("CREATE TABLE %1 %2").arg(table, columns));
    }
    void TearDown() override
    {
        if (!m_db.connected())
            return;
        dropTables();
        m_db.close();
    }
    void dropTables()
    {
        for (const QString &table : {m_source, m_copy}) {
            try {
                exec(QStringLiteral("DROP TABLE ") + table);
            } catch (const DbError &) {
            }
        }
    }
    void exec(const QString &sql, const QVariantList &params = {})
    {
        qint64 rows = 0;
        m_db.driver().execute(sql, params, &rows);
    }

    QTemporaryDir m_dir;
    Connection m_db;
    QString m_source;
    QString m_copy;
};
