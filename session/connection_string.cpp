/*
 * Reads connection strings and decides which provider opens them. One scanner cuts the text into
 * spans with offsets; the fault check, the parser and the masking of passwords elsewhere build on
 * it, so they agree on where a value ends. resolveConnectionString() is the main path: it swaps a
 * data link source for the file's string, hands a PostgreSQL URI on whole, and otherwise checks,
 * parses and picks the provider by name. The scanner accepts malformed text and only marks it, so
 * the check has to come before the parse. Two translators convert between ADO and ODBC names.
 */
#include "session/connection_string.h"

#include "session/db_error.h"
#include "session/posix_file.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

// Never fails: an unclosed quote or text after a closing one is only flagged in the span. Pieces
// without '=' or without a name are returned too, but a final ';' adds no empty piece. For
// A="x;y";B=2 the first span has the value x;y, start 2 and valueEnd 7, and the second has the
// value 2.
QList<ConnectionPairSpan> scanConnectionString(const QString &text)
{
    // Linear, with whole runs searched and copied at once: a recent entry or a data link
    // file may hold megabytes.
    QList<ConnectionPairSpan> spans;
    const QStringView view(text);
    const qsizetype n = view.size();
    const auto find = [&](QChar c, qsizetype from) {
        const qsizetype at = view.indexOf(c, from);
        return at < 0 ? n : at;
    };
    qsizetype i = 0;
    qsizetype nextEquals = -1; // kept, so that pieces without '=' do not search to the end each
    while (i < n) {
        ConnectionPairSpan span;
        const qsizetype nameStart = i;
        const qsizetype semicolon = find(QLatin1Char(';'), i);
        // Searched again only once the scan has passed it; an '=' still ahead, or n for none,
        // remains right for this piece.
        if (nextEquals < i)
            nextEquals = find(QLatin1Char('='), i);
        // The name ends at whichever comes first. In x;a=1 the ';' at 1 precedes the '=' at 3, so
        // x is a piece without a value and the '=' is left for the next one.
        i = std::min(nextEquals, semicolon);
        span.name = view.sliced(nameStart, i - nameStart).trimmed().toString();
        span.start = span.valueEnd = span.end = i;
        if (i < n && view[i] == QLatin1Char('=')) {
            span.hasValue = true;
            ++i;
            while (i < n && view[i] == QLatin1Char(' '))
                ++i;
            span.start = i;
            // At the end of the text this is a null character, which matches none of the opening
            // marks.
            const QChar open = i < n ? view[i] : QChar();
            if (open == QLatin1Char('"') || open == QLatin1Char('\'') || open == QLatin1Char('{')) {
                span.open = open;
                const QChar close = open == QLatin1Char('{') ? QLatin1Char('}') : open;
                // Assumed until the closing mark is found, so that running off the end leaves it
                // set.
                span.unterminated = true;
                ++i;
                while (i < n) {
                    const qsizetype at = find(close, i);
                    span.value += view.sliced(i, at - i);
                    i = at;
                    if (i == n)
                        break;
                    // A doubled closing mark stands for one and does not end the value: "a""b"
                    // gives a"b, and {a}}b} gives a}b.
                    if (i + 1 < n && view[i + 1] == close) {
                        span.value += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    span.unterminated = false;
                    break;
                }
                span.valueEnd = i;
                // Searched afresh, because the ';' found at the start of the piece may lie inside
                // the quotes. Text before the new one is left out of the value and only flagged.
                const qsizetype end = find(QLatin1Char(';'), i);
                span.trailingText = !view.sliced(i, end - i).trimmed().isEmpty();
                i = end;
            } else {
                // Without quotes the ';' found at the start still ends the piece: the '=' came
                // before it, and the skipping of blanks cannot pass it.
                i = semicolon;
                span.value = view.sliced(span.start, i - span.start).trimmed().toString();
                // The raw end, trailing blanks included, though the value itself is trimmed.
                span.valueEnd = i;
            }
            span.end = i;
        }
        if (i < n && view[i] == QLatin1Char(';'))
            ++i;
        spans.append(std::move(span));
    }
    return spans;
}

namespace {

// Nested "Extended Properties" deeper than this are refused rather than followed.
constexpr int MaxNesting = 8;

// Returns the first fault, or nothing when the text is well formed. Positions are shown counting
// from 1; those inside an Extended Properties value count from the start of the unquoted inner
// text, which is why the outer position is put in front.
std::optional<QString> connectionStringFault(const QString &text, int depth)
{
    for (const ConnectionPairSpan &span : scanConnectionString(text)) {
        // Used only by the two messages below, whose flags are set for quoted values alone; for
        // others the mark is null.
        const QString quote = span.open == QLatin1Char('{') ? QStringLiteral("brace {")
                                                            : QStringLiteral("quote ") + span.open;
        if (span.unterminated)
            return QStringLiteral("the %1 at position %2 is never closed")
                .arg(quote)
                .arg(span.start + 1);
        if (span.trailingText) {
            // Needs no bound: trailingText says that a character other than a blank follows before
            // the next ';'.
            qsizetype at = span.valueEnd;
            while (text[at].isSpace())
                ++at;
            return QStringLiteral("text follows the closing %1 at position %2")
                .arg(quote)
                .arg(at + 1);
        }
        if (!span.hasValue || !isExtendedPropertiesName(span.name))
            continue;
        // The outer text is depth 0, so eight levels of nested values are followed and a ninth is
        // refused. This bounds the recursion for hostile or broken input.
        if (depth >= MaxNesting)
            return QStringLiteral("Extended Properties are nested too deeply at position %1")
                .arg(span.start + 1);
        if (const std::optional<QString> inner = connectionStringFault(span.value, depth + 1))
            return QStringLiteral("in the Extended Properties value at position %1, %2")
                .arg(span.start + 1)
                .arg(*inner);
    }
    return std::nullopt;
}

} // namespace

// Returns quietly when the text is well formed and throws LayerError otherwise. Parsing does not
// report faults itself, so call this first for text that comes from outside.
void checkConnectionString(const QString &text)
{
    // Drivers and file names end at a NUL: what follows would be dropped unseen.
    if (const qsizetype nul = text.indexOf(QChar(0)); nul >= 0)
        throw LayerError(QStringLiteral("The connection string is not well formed: it holds a "
                                        "NUL character at position %1.")
                             .arg(nul + 1));
    if (const std::optional<QString> fault = connectionStringFault(text, 0))
        throw LayerError(
            QStringLiteral("The connection string is not well formed: %1.").arg(*fault));
}

QString messageExcerpt(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype cut = limit;
    // Steps back by one when the cut would part a surrogate pair, so the excerpt does not end in
    // half a character.
    if (cut > 0 && text[cut - 1].isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("...");
}

// Pieces without a name, as between two ';', are dropped; a name without '=' is kept with an empty
// value. Duplicates stay, in order, and pairValue() then finds the first.
ConnectionPairs parseConnectionString(const QString &text)
{
    ConnectionPairs pairs;
    for (ConnectionPairSpan &span : scanConnectionString(text)) {
        if (!span.name.isEmpty())
            pairs.append({std::move(span.name), std::move(span.value)});
    }
    return pairs;
}

// Writes pairs so that scanConnectionString() reads the same values back. A value is quoted when
// it holds ';', begins with an opening mark or has outer blanks, which the scan would otherwise
// cut, unwrap or trim. For example a;b"c becomes "a;b""c". A '=' in a value needs no quotes, since
// a name ends at the first one.
QString joinConnectionString(const ConnectionPairs &pairs)
{
    QString out;
    for (const auto &[name, value] : pairs) {
        QString v = value;
        if (v.contains(QLatin1Char(';')) || v.startsWith(QLatin1Char('"'))
            || v.startsWith(QLatin1Char('\'')) || v.startsWith(QLatin1Char('{'))
            || v != v.trimmed()) {
            v.replace(QLatin1Char('"'), QLatin1String("\"\""));
            v = QLatin1Char('"') + v + QLatin1Char('"');
        }
        out += name + QLatin1Char('=') + v + QLatin1Char(';');
    }
    return out;
}

QString pairValue(const ConnectionPairs &pairs, const QString &name)
{
    for (const auto &[n, v] : pairs) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

// Tells a pair with an empty value from a missing one, which pairValue() cannot.
bool hasPair(const ConnectionPairs &pairs, const QString &name)
{
    for (const auto &pair : pairs) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool isPasswordName(const QString &name)
{
    const QString n = name.trimmed();
    return n.compare(QLatin1String("Password"), Qt::CaseInsensitive) == 0
           || n.compare(QLatin1String("Pwd"), Qt::CaseInsensitive) == 0;
}

bool isExtendedPropertiesName(const QString &name)
{
    return name.trimmed().compare(QLatin1String("Extended Properties"), Qt::CaseInsensitive) == 0;
}

// Returns the first line after the [oledb] header that is neither blank nor a ';' comment; later
// lines are ignored. Anything else ends in a LayerError, whose text shows only an excerpt of the
// path.
QString readDataLinkFile(const QString &path)
{
    const QString shown = messageExcerpt(path);
    const auto refuse = [&shown](const QString &why) {
        return LayerError(QStringLiteral("Cannot read data link file %1: %2").arg(shown, why));
    };
    // Not blocking: opening a FIFO would otherwise wait for a writer for good.
    FileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            throw LayerError(QStringLiteral("Data link file not found: %1").arg(shown));
        throw refuse(systemErrorText(errno));
    }
    struct stat info = {};
    // Asks the open descriptor rather than the path, so the checks concern the very file that is
    // read below even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0)
        throw refuse(systemErrorText(errno));
    if (S_ISDIR(info.st_mode))
        throw refuse(QStringLiteral("it is a folder."));
    if (!S_ISREG(info.st_mode))
        throw refuse(QStringLiteral("it is not a regular file (a device, FIFO or socket)."));
    const auto tooLarge = [&] {
        return refuse(QStringLiteral("it is larger than %1 bytes, too large for a data link file.")
                          .arg(MaxDataLinkFileBytes));
    };
    // Refuses a large file before any buffer is made for it; the count after reading repeats the
    // test for a file that grew.
    if (info.st_size > MaxDataLinkFileBytes)
        throw tooLarge();
    // Read to the end (one byte past the bound shows a file that grew meanwhile).
    QByteArray raw(MaxDataLinkFileBytes + 1, Qt::Uninitialized);
    qsizetype got = 0;
    // read() may return less than asked for, so it goes on until the end of the file or a full
    // buffer. A call interrupted by a signal is repeated.
    while (got < raw.size()) {
        const ssize_t n = ::read(fd.get(), raw.data() + got, size_t(raw.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw refuse(systemErrorText(errno));
        if (n == 0)
            break;
        got += n;
    }
    if (got > MaxDataLinkFileBytes)
        throw tooLarge();
    // Cuts off the part of the buffer that was never filled, which must not reach the decoder.
    raw.truncate(got);

    QString text;
    // FF FE is the byte order mark of little-endian UTF-16. Without it the file is taken as UTF-8,
    // whose own mark EF BB BF is optional and skipped.
    if (raw.startsWith("\xFF\xFE")) {
        auto decode = QStringDecoder(QStringDecoder::Utf16LE);
        text = decode(QByteArrayView(raw).sliced(2));
    } else {
        auto decode = QStringDecoder(QStringDecoder::Utf8);
        text = decode(raw.startsWith("\xEF\xBB\xBF") ? QByteArrayView(raw).sliced(3)
                                                     : QByteArrayView(raw));
        // Asked only after the assignment to text, because the decoder does its work when its
        // result is turned into a string.
        if (decode.hasError())
            throw LayerError(QStringLiteral("%1 is not a data link file").arg(shown));
    }
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    bool header = false;
    for (const QString &line : lines) {
        const QString l = line.trimmed();
        if (l.isEmpty() || l.startsWith(QLatin1Char(';')))
            continue;
        if (!header) {
            // The first line that counts must be the header; otherwise the loop is left for the
            // error at the end.
            if (l.compare(QLatin1String("[oledb]"), Qt::CaseInsensitive) != 0)
                break;
            header = true;
            continue;
        }
        return l;
    }
    throw LayerError(QStringLiteral("%1 is not a data link file").arg(shown));
}

namespace {

bool namedAny(const ConnectionPairs &pairs, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (hasPair(pairs, QLatin1String(name)))
            return true;
    }
    return false;
}

// ADO names become the ODBC keys; the Provider pair is dropped.
QString odbcStringFor(const ConnectionPairs &pairs)
{
    // With a Driver pair there is no data source name, so "Data Source" means the server; without
    // one it is the DSN. Hence Provider=MSDASQL;Data Source=x;User ID=u becomes DSN=x;UID=u; here.
    const bool dsnLess = hasPair(pairs, QStringLiteral("Driver"));
    ConnectionPairs out;
    for (const auto &[name, value] : pairs) {
        const QString n = name.trimmed();
        auto is = [&](const char *key) {
            return n.compare(QLatin1String(key), Qt::CaseInsensitive) == 0;
        };
        if (is("Provider") || is("Persist Security Info"))
            continue;
        // Pairs inside Extended Properties are unpacked in place and keep their names: they are
        // not translated, nor is a second level unpacked.
        if (is("Data Source"))
            out.append({dsnLess ? QStringLiteral("SERVER") : QStringLiteral("DSN"), value});
        else if (is("Initial Catalog"))
            out.append({QStringLiteral("DATABASE"), value});
        else if (is("User ID"))
            out.append({QStringLiteral("UID"), value});
        else if (is("Password"))
            out.append({QStringLiteral("PWD"), value});
        else if (is("Extended Properties"))
            out.append(parseConnectionString(value));
        else
            out.append({n, value});
    }
    // ODBC wants {...} for values with ';' rather than "...".
    QString text;
    for (const auto &[name, value] : out) {
        QString v = value;
        // Within braces a '}' is doubled, so a;b}c becomes {a;b}}c}. Outer blanks need braces as
        // well, or they would be lost.
        if (v.contains(QLatin1Char(';')) || v.startsWith(QLatin1Char('{')) || v != v.trimmed()) {
            v.replace(QLatin1Char('}'), QLatin1String("}}"));
            v = QLatin1Char('{') + v + QLatin1Char('}');
        }
        text += name + QLatin1Char('=') + v + QLatin1Char(';');
    }
    return text;
}

} // namespace

// Throws LayerError for an unreadable data link, a malformed string, an unknown provider or a
// missing SQLite file name. Pairs are filled for all but a URI; the other fields depend on the
// kind.
ConnectionTarget resolveConnectionString(const QString &text)
{
    ConnectionTarget target;
    QString source = text.trimmed();
    if (source.startsWith(QLatin1String("FILE NAME="), Qt::CaseInsensitive)) {
        // 10 is the length of "FILE NAME=". One ';' after the path is tolerated and removed.
        QString path = source.mid(10).trimmed();
        if (path.endsWith(QLatin1Char(';')))
            path.chop(1);
        source = readDataLinkFile(path);
    }
    // Tested after the data link is read, so the file may hold a URI too, and before the check,
    // which would misread a URI's own punctuation.
    if (isPostgresUri(source)) {
        // A URI has its own syntax (';' and '=' may stand in it): libpq reads it whole.
        if (source.contains(QChar(0)))
            throw LayerError(QStringLiteral("The connection string holds a NUL character."));
        target.kind = ProviderKind::PostgreSQL;
        target.pg = pgParamsFromUri(source);
        return target;
    }
    checkConnectionString(source);
    target.pairs = parseConnectionString(source);
    const QString provider = pairValue(target.pairs, QStringLiteral("Provider")).trimmed();
    // The part before the first '.', so that a versioned name such as MSDASQL.1 counts as MSDASQL.
    const QString base = provider.section(QLatin1Char('.'), 0, 0);
    bool odbc = false;
    if (provider.isEmpty()) {
        // Without a provider, one of these names means ODBC; anything else falls through to
        // SQLite.
        odbc = namedAny(target.pairs, {"DSN", "FILEDSN", "Driver"});
    } else if (base.compare(QLatin1String("MSDASQL"), Qt::CaseInsensitive) == 0
               || base.compare(QLatin1String("ODBC"), Qt::CaseInsensitive) == 0) {
        odbc = true;
    } else if (base.compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) == 0) {
        target.kind = ProviderKind::PostgreSQL;
        target.pg = pgParamsFromPairs(target.pairs);
        return target;
    } else if (base.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) != 0) {
        throw LayerError(QStringLiteral("Provider cannot be found: %1. Welkor opens SQLite files "
                                        "(Provider=SQLite), PostgreSQL databases "
                                        "(Provider=PostgreSQL or a postgresql:// URI) and ODBC "
                                        "data sources (Provider=MSDASQL or ODBC).")
                             .arg(messageExcerpt(provider)));
    }
    if (odbc) {
        target.kind = ProviderKind::Odbc;
        target.odbcString = odbcStringFor(target.pairs);
        return target;
    }
    target.kind = ProviderKind::SQLite;
    // "Data Source" goes before "Database", which is used only when the first is missing or empty.
    // The file is not looked at here, only named.
    target.sqliteFile = pairValue(target.pairs, QStringLiteral("Data Source"));
    if (target.sqliteFile.isEmpty())
        target.sqliteFile = pairValue(target.pairs, QStringLiteral("Database"));
    if (target.sqliteFile.isEmpty())
        throw LayerError(QStringLiteral("The connection string names no database: give "
                                        "Data Source=<file> for SQLite, or DSN/Driver for ODBC."));
    return target;
}

// The reverse of odbcStringFor() for the names both know. DRIVER={x};SERVER=s;DATABASE=d gives
// Provider=MSDASQL;DRIVER=x;Data Source=s;Initial Catalog=d; and the leading provider makes
// resolveConnectionString() choose ODBC again.
QString adoStringForOdbc(const QString &odbcString)
{
    const ConnectionPairs pairs = parseConnectionString(odbcString);
    const bool dsnLess = hasPair(pairs, QStringLiteral("Driver"));
    ConnectionPairs out{{QStringLiteral("Provider"), QStringLiteral("MSDASQL")}};
    for (const auto &[name, value] : pairs) {
        const QString &n = name; // clang 14 cannot capture a structured binding
        auto is = [&](const char *key) {
            return n.compare(QLatin1String(key), Qt::CaseInsensitive) == 0;
        };
        // Only the name that odbcStringFor() would write back becomes "Data Source": SERVER with a
        // driver, DSN without. The other one keeps its name.
        if ((dsnLess && is("SERVER")) || (!dsnLess && is("DSN")))
            out.append({QStringLiteral("Data Source"), value});
        else if (is("DATABASE"))
            out.append({QStringLiteral("Initial Catalog"), value});
        else if (is("UID"))
            out.append({QStringLiteral("User ID"), value});
        else if (is("PWD"))
            out.append({QStringLiteral("Password"), value});
        else
            out.append({name, value});
    }
    return joinConnectionString(out);
}
