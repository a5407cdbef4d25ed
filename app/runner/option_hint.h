#pragma once

#include <QString>
#include <QStringList>

// The known option nearest to an unknown one, as "--name", for a "did you mean" hint; empty
// when none is near enough (at most a third of the longer name's letters differ, and at most
// three). Case is ignored.
QString nearestOption(const QString &unknown, const QStringList &known);
