/*
 * Reads the machine's total memory from a meminfo-style text and words a byte count for display,
 * with 0 standing for unknown between the two.
 */
#include "shell/about_info.h"

#include <QFile>
#include <QLocale>

qint64 physicalMemoryBytes(const QString &meminfoPath)
{
    QFile file(meminfoPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    // Files under /proc report a size of 0: read until the end instead of asking for it.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("MemTotal:"))
            continue;
        // "MemTotal:" has 9 characters. simplified() leaves single blanks, so "   2048 kB" splits
        // into number and unit and gives 2097152. A missing unit reads as empty and means bytes.
        const QList<QByteArray> parts = line.mid(9).simplified().split(' ');
        bool ok = false;
        const qint64 value = parts.value(0).toLongLong(&ok);
        if (!ok || value < 0)
            return 0;
        const QByteArray unit = parts.value(1).toLower();
        if (unit == "kb")
            return value * 1024;
        if (unit == "mb")
            return value * 1024 * 1024;
        return value;
    }
    return 0;
}

QString memorySizeText(qint64 bytes)
{
    if (bytes <= 0)
        return QStringLiteral("unknown");
    constexpr qint64 mb = 1024 * 1024;
    const QLocale locale;
    // Up to and including 10 GB the text is in whole MB, rounded down.
    if (bytes <= 10 * 1024 * mb)
        return QStringLiteral("%1 MB").arg(locale.toString(bytes / mb));
    return QStringLiteral("%1 GB").arg(locale.toString(double(bytes) / (1024 * mb), 'f', 1));
}
