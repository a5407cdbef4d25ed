#include "session/table.h"

// Placeholder until the table dataset lands.
struct Table::Impl
{};
Table::Table(Connection *connection)
    : Dataset(connection)
    , d(nullptr)
{}
Table::~Table() = default;
void Table::close() {}
bool Table::active() const { return false; }
const FieldDefs &Table::fields() const
{
    static const FieldDefs none;
    return none;
}
bool Table::eof() const { return true; }
void Table::next() {}
bool Table::isNull(int) { return true; }
QVariant Table::value(int) { return {}; }
QString Table::text(int) { return {}; }
QByteArray Table::bytes(int) { return {}; }
