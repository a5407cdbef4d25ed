#pragma once

#include <QString>

// Facts the about box shows.

// Total physical memory in bytes from a meminfo file ("MemTotal: N kB"); 0 when unknown.
qint64 physicalMemoryBytes(const QString &meminfoPath = QStringLiteral("/proc/meminfo"));

// "%1 MB" for up to 10 GB of memory, "%1 GB" with one decimal above; "unknown" for 0.
QString memorySizeText(qint64 bytes);
