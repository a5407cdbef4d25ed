#pragma once

#include "exchange/import_engine.h"
#include "session/connection.h"
#include "session/db_error.h"
#include "session/event_log.h"
#include "session/query.h"
#include "tests/db/scratch_objects.h"
#include "tests/db/test_backends.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantList>

#include <gtest/gtest.h>

#include <functional>

// A source table and an empty copy of it on the back end of the parameter, for tests that
// write the source to a file and read the file into the copy. Names are unique per process.
class RoundTripTables : public ::testing::TestWithParam<Backend>
{
protected:
    // Opens the back end (or skips) and makes both tables with the columns ("(...)").
    void createTables(const char *tag, const QString &columns)
    {
        OPEN_BACKEND(GetParam(), m_dir, m_db);
        const QString prefix = scratchPrefix(tag);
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

    // Writes the source's rows, in the order of id, to a file of the folder; returns its path.
    QString exportSource(const QString &fileName,
                         const std::function<void(Query &rows, QIODevice &file)> &write)
    {
        const QString path = m_dir.filePath(fileName);
        Query query(&m_db);
        query.setSql(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(m_source));
        query.open();
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        write(query, out);
        return path;
    }
    // Imports into the copy; returns the log's texts.
    QStringList importIntoCopy(ImportRequest request)
    {
        request.setup.table = m_copy;
        TEventLog log;
        runImport(m_db.driver(), log, request);
        QStringList texts;
        for (int i = 0; i < log.Count(); ++i)
            texts.append(log.Get(i).Text);
        return texts;
    }

    QTemporaryDir m_dir;
    Connection m_db;
    QString m_source;
    QString m_copy;
};
