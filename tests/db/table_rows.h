#pragma once

#include "session/driver.h"

#include <QStringList>

// The rows a query gives, cells joined by '|', NULL as '-'.
inline QStringList tableRows(DriverConnection &db, const QString &sql)
{
    qint64 n = 0;
    auto cursor = db.execute(sql, {}, &n);
    QStringList out;
    while (cursor && cursor->fetch()) {
        QStringList cells;
        for (int c = 0; c < cursor->fields().size(); ++c)
            cells.append(cursor->isNull(c) ? QStringLiteral("-") : cursor->text(c));
        out.append(cells.join(QLatin1Char('|')));
    }
    return out;
}
