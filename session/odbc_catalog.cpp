/*
 * Lists the installed ODBC drivers and the configured data sources by walking the driver manager's
 * enumeration calls on a short-lived environment handle. Both public functions allocate an
 * environment, ask for the first entry and then for the next until a call does not succeed. The
 * position of a walk belongs to its environment, so two calls do not disturb each other.
 */
#include "session/odbc_catalog.h"

#include "session/db_error.h"
#include "session/odbc_handle.h"
#include "session/odbc_support.h"

#include <algorithm>
#include <array>

namespace {

OdbcHandle newEnvironment()
{
    SQLHANDLE env = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        throw LayerError(QStringLiteral("The ODBC driver manager cannot be reached."));
    OdbcHandle handle(SQL_HANDLE_ENV, env);
    // The ODBC version has to be declared before the environment is used; without it the
    // enumeration calls answer with a function sequence error.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return handle;
}

// The driver manager cuts names to the buffer; these sizes hold any name it keeps.
constexpr SQLSMALLINT NameChars = 512;
constexpr SQLSMALLINT DescriptionChars = 2048;

// The reported length may exceed the buffer when the name was cut.
template<std::size_t N>
QString textOf(const std::array<SQLWCHAR, N> &buffer, SQLSMALLINT length)
{
    // One element is left for the terminator: a reported length of 600 in a buffer of 512 reads
    // 511 characters, and a negative length counts as 0.
    return fromOdbcText(buffer.data(), std::clamp<qsizetype>(length, 0, qsizetype(N) - 1));
}

} // namespace

QStringList odbcDrivers()
{
    const OdbcHandle env = newEnvironment();
    QStringList drivers;
    std::array<SQLWCHAR, NameChars> name{};
    std::array<SQLWCHAR, DescriptionChars> attributes{};
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT attributesLength = 0;
        const SQLRETURN rc = SQLDriversW(env.get(),
                                         direction,
                                         name.data(),
                                         NameChars,
                                         &nameLength,
                                         attributes.data(),
                                         DescriptionChars,
                                         &attributesLength);
        // SQL_NO_DATA ends the list, and so does an error, which returns the names gathered so far
        // without raising. A cut name answers SQL_SUCCESS_WITH_INFO, which counts as success and
        // keeps the walk going.
        if (!SQL_SUCCEEDED(rc))
            break;
        drivers.append(textOf(name, nameLength));
        direction = SQL_FETCH_NEXT;
    }
    return drivers;
}

QList<OdbcDataSource> odbcDataSources()
{
    const OdbcHandle env = newEnvironment();
    QList<OdbcDataSource> sources;
    std::array<SQLWCHAR, NameChars> name{};
    std::array<SQLWCHAR, NameChars> description{};
    // This value walks user and system sources together; ODBC's separate user and system variants
    // would restrict the list to one kind.
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT descriptionLength = 0;
        const SQLRETURN rc = SQLDataSourcesW(env.get(),
                                             direction,
                                             name.data(),
                                             NameChars,
                                             &nameLength,
                                             description.data(),
                                             NameChars,
                                             &descriptionLength);
        if (!SQL_SUCCEEDED(rc))
            break;
        sources.append({textOf(name, nameLength), textOf(description, descriptionLength)});
        direction = SQL_FETCH_NEXT;
    }
    return sources;
}
