#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What the ODBC driver manager knows: installed drivers and configured data sources.
// Read fresh on every call (the user may install a driver while the program runs).

struct OdbcDataSource
{
    QString name;
    QString description; // the driver's name as the driver manager reports it

    bool operator==(const OdbcDataSource &) const = default;
};

// Names of the installed drivers (odbcinst.ini sections), in the driver manager's order.
// Raises LayerError when the driver manager cannot be reached.
QStringList odbcDrivers();

// User and system data source names, in the driver manager's order.
// Raises LayerError when the driver manager cannot be reached.
QList<OdbcDataSource> odbcDataSources();
