#pragma once

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

// Every expected line (a pattern) must appear in the log, in this order.
inline void expectLogLines(const QStringList &log, const QStringList &expected)
{
    qsizetype at = 0;
    for (const QString &line : expected) {
        const QRegularExpression re(line);
        while (at < log.size() && !re.match(log[at]).hasMatch())
            ++at;
        EXPECT_LT(at, log.size()) << "missing: " << line.toStdString() << "\nlog:\n"
                                  << log.join(QLatin1Char('\n')).toStdString();
        ++at;
    }
}
