/*
 * Loads a dataset stored as XML into a TXMLDatasetTarget. LoadFromFile takes a private, mapped
 * copy of the file through TSeekInXMLFile, and Reader finds sections in it by searching the bytes
 * for tag text; no tree is built. After the packet tag the way divides: a packet with a fields
 * section in its metadata goes to ExportPacketReader, the other layout is read in LoadFromFile
 * itself. In both, the field definitions reach the target before the first record, and each row
 * runs through appendRecord, the field setters and postRecord. A failure while the packet is read
 * ends the load with a stop reason, and the rows posted so far are still counted.
 * xmlTextToFieldValue is a separate step that turns a field's text into a typed value.
 */
#include "exchange/xml_dataset_reader.h"

#include "exchange/csv_import_values.h"

#include "common/text_rules.h"
#include "session/db_error.h"
#include "session/field_value.h"
#include "session/posix_file.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Folding for searches without regard to case: ASCII letters only, so that bytes of a UTF-8
// sequence never fold onto others.
constexpr std::array<uchar, 256> makeLowerTable()
{
    std::array<uchar, 256> table{};
    // The counter is an int because a uchar would wrap from 255 to 0 and never reach 256.
    for (int b = 0; b < 256; ++b)
        table[size_t(b)] = uchar(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
    return table;
}
constexpr std::array<uchar, 256> LowerTable = makeLowerTable();
// The identity mapping, so that Search can run one comparison loop for both modes and merely
// switch the table it folds with.
constexpr std::array<uchar, 256> SameTable = [] {
    std::array<uchar, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[size_t(b)] = uchar(b);
    return table;
}();

// One attribute with name and value decoded, for the packet, metadata and definition tags. Rows
// use AttributeSpan instead, which needs no string for each value.
struct ParamAndValue
{
    QString name;
    QString value;
};
using LocalFieldList = QList<ParamAndValue>;
// The most values a row of an export packet may have, and also the limit of the name caches. A
// row's 257th value raises.
constexpr int MaxParams = 256;
// 256 definitions pass; the 257th raises before it is stored.
constexpr int MaxFieldDefs = 256;

// The first c in [from, to) of d; -1 for none. What is looked for is mostly a few bytes on.
qint64 firstByte(const uchar *d, uchar c, qint64 from, qint64 to)
{
    // Up to 16 bytes are compared one by one, which spares the call of memchr when the byte is
    // near. With from 100 and to 1000 the loop covers 100 to 115 and memchr takes over at 116.
    for (const qint64 near = std::min(to, from + 16); from < near; ++from) {
        if (d[from] == c)
            return from;
    }
    // Reached when the window held 16 bytes or fewer, or was empty or reversed. A negative to -
    // from would turn into a huge size_t below.
    if (from >= to)
        return -1;
    const void *at = std::memchr(d + from, c, size_t(to - from));
    return at ? qint64(static_cast<const uchar *>(at) - d) : qint64(-1);
}

// An attribute as byte positions: its name in [name, nameEnd), its value in [value, valueEnd).
struct AttributeSpan
{
    // Offsets count from the start of the mapped file, so a span is usable only as long as the
    // mapping is.
    qint64 name, nameEnd, value, valueEnd;
};

// Where an element lies, as offsets into the mapped file. For a section, end is the first byte of
// its closing tag; for a definition or an export row it is the start of whatever closes the single
// tag.
struct Element
{
    qint64 start = -1;  // first byte of the start text
    qint64 end = -1;    // first byte of the end text
    qint64 tagEnd = -1; // the '>' closing the start tag
};

// Takes the first attribute of that name, compared with case. nullopt means absent, which is not
// the same as present but empty: an empty count or version raises later, a missing one does not.
std::optional<QString> attribute(const LocalFieldList &list, const QString &name)
{
    for (const ParamAndValue &p : list) {
        if (p.name == name)
            return p.value;
    }
    return std::nullopt;
}

// Blanks around the number are allowed. An empty text, a fraction or a value beyond int raises, so
// callers for which empty means 0 test for that first.
int toInteger(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        throw XmlDatasetError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

// Bits of the RFC 2045 alphabet; characters outside it (line breaks, blanks, '=') are skipped.
QByteArray decodeBase64(const uchar *p, qint64 n)
{
    QByteArray out;
    out.reserve(qsizetype(n / 4 * 3 + 3));
    // bits collects six bits per character, count says how many of the low ones are not yet
    // written. For "TWFu", T is 19 and W is 22: bits is 1238 with count 12, shifting by 4 gives
    // 77, the byte 'M', and 4 bits wait for the next character.
    quint32 bits = 0;
    int count = 0;
    for (qint64 i = 0; i < n; ++i) {
        const uchar c = p[i];
        int v = -1;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        if (v < 0)
            continue;
        // Older bits run off the top of the 32 without harm: at most 6 are waiting here, so 12 are
        // the most ever needed.
        bits = (bits << 6) | quint32(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.append(char((bits >> count) & 0xFF));
        }
    }
    // Fewer than 8 bits left over are dropped, as after a final group of two or three characters.
    // The caller compares the length with the announced size.
    return out;
}

// Tag and attribute look-ups over the mapped bytes, without any notion of nesting: an element ends
// at the first end text after its start. Callers therefore narrow the window to the enclosing
// section first. The seeker is held by reference, so it must outlive the Reader and keep its file
// open.
class Reader
{
public:
    Reader(TSeekInXMLFile &seek)
        : m_seek(seek)
    {}

    // Start and end of an element inside [from, to); nullopt when absent.
    std::optional<Element>
    find(const QByteArray &startText, const QByteArray &endText, qint64 from, qint64 to)
    {
        Element e;
        // Search raises on an empty window. Here that means the same as not found, so a caller may
        // pass a from that has already reached to.
        try {
            // The start text matches as a prefix: looking for fielddef would also hit fielddefs.
            // That is why callers begin behind the tagEnd of the enclosing section.
            e.start = m_seek.Search(startText, from, to);
            if (e.start < 0 || e.start < from)
                return std::nullopt;
            e.end = m_seek.Search(endText, e.start, to);
        } catch (const XmlDatasetError &) {
            return std::nullopt;
        }
        if (e.end < 0 || e.end > to || e.end <= e.start)
            return std::nullopt;
        // The window reaches past the end text, because for a definition closed by "/>" the '>' is
        // the last byte of that text itself.
        try {
            e.tagEnd = m_seek.Search(QByteArrayLiteral(">"), e.start, e.end + endText.size());
        } catch (const XmlDatasetError &) {
            e.tagEnd = -1;
        }
        if (e.tagEnd < 0)
            e.tagEnd = e.end;
        return e;
    }

    // The attributes between '<' at lt and the closing '>' at gt, at most maxCount.
    LocalFieldList attributes(qint64 lt, qint64 gt, int maxCount = MaxParams) const
    {
        // Both strings are copied out of the mapping with their entities as they stand; the export
        // path decodes field names and row values later.
        LocalFieldList list;
        const char *d = reinterpret_cast<const char *>(m_seek.data());
        scanAttributes(lt, gt, maxCount, [&](const AttributeSpan &a) {
            list.append({QString::fromUtf8(d + a.name, qsizetype(a.nameEnd - a.name)),
                         QString::fromUtf8(d + a.value, qsizetype(a.valueEnd - a.value))});
        });
        return list;
    }

    // The same as byte positions, into out; returns how many, at most maxCount.
    int attributeSpans(qint64 lt, qint64 gt, AttributeSpan *out, int maxCount) const
    {
        // out must have room for maxCount entries. Callers that have to notice too many ask for
        // one more than they allow: 3 where 2 are right, 257 where 256 are.
        int count = 0;
        scanAttributes(lt, gt, maxCount, [&](const AttributeSpan &a) { out[count++] = a; });
        return count;
    }

    // Where the text lower (ASCII in lower case, starting with '<') first stands wholly inside
    // [from, to), letter case ignored: what Search finds for it, without its tables; -1 for
    // none, also for an empty window.
    qint64 findTag(std::string_view lower, qint64 from, qint64 to) const
    {
        const uchar *d = m_seek.data();
        const qint64 m = qint64(lower.size());
        from = std::max<qint64>(from, 0);
        to = std::min(to, m_seek.size());
        while (from + m <= to) {
            // The last start tried is to - m, so that the comparison cannot run past to: a text of
            // 5 bytes in a window ending at 100 begins at 95 at the latest.
            const qint64 at = firstByte(d, '<', from, to - m + 1);
            if (at < 0)
                return -1;
            // Byte 0 is already known to be '<'.
            qint64 k = 1;
            while (k < m && LowerTable[d[at + k]] == uchar(lower[size_t(k)]))
                ++k;
            if (k == m)
                return at;
            from = at + 1;
        }
        return -1;
    }

    // Exact comparison, case included. The length is tested first, so that a longer word with the
    // same beginning does not match and memcmp stays inside the span.
    bool bytesAre(qint64 from, qint64 to, std::string_view text) const
    {
        return to - from == qint64(text.size())
               && std::memcmp(m_seek.data() + from, text.data(), text.size()) == 0;
    }

private:
    // Calls each for the attributes in turn: a name runs from a blank to '=', its value between
    // the next two '"'.
    template<typename Each>
    void scanAttributes(qint64 lt, qint64 gt, int maxCount, Each &&each) const
    {
        const uchar *d = m_seek.data();
        const auto findByte = [&](uchar c, qint64 from) {
            return firstByte(d, c, from, gt);
        };
        int count = 0;
        // Traced on a field tag with name="ID" value="7" and its '<' at 0: the blank is at 6, '='
        // at 11, the quotes at 12 and 15. The name is [7, 11), the value [13, 15), and the next
        // look begins at 16.
        qint64 blank = findByte(' ', lt + 1);
        while (blank >= 0 && count < maxCount) {
            const qint64 eq = findByte('=', blank + 1);
            // A name without '=' or a value without both quotes ends the scan; the attributes
            // before it have been delivered.
            if (eq < 0)
                break;
            const qint64 q1 = findByte('"', eq + 1);
            if (q1 < 0)
                break;
            const qint64 q2 = findByte('"', q1 + 1);
            if (q2 < 0)
                break;
            each(AttributeSpan{blank + 1, eq, q1 + 1, q2});
            ++count;
            // Going on behind the closing quote keeps blanks and '=' inside a value from being
            // read as the start of another attribute.
            blank = findByte(' ', q2 + 1);
        }
    }

    TSeekInXMLFile &m_seek;
};

// Ends a load quietly with a reason.
struct Stop
{
    QString reason;
};

// The names rows give their fields, each decoded once: rows name the same fields in the same
// order, so the one after the last found is tried first. A hostile file's further names are
// decoded each time.
class NameCache
{
public:
    // The reference is good until the next call: adding an entry may move the others, and m_spare
    // is overwritten.
    const QString &name(const uchar *bytes, qint64 size)
    {
        const char *p = reinterpret_cast<const char *>(bytes);
        const QByteArrayView wanted(p, qsizetype(size));
        // Starts at the expected entry and wraps round. With ID and NAME cached and NAME found
        // last, m_next is 2, so the next row's ID is tried at (2 + 0) % 2 = 0 and hits at once.
        // Without entries the loop does not run, so nothing is divided by zero.
        for (size_t k = 0; k < m_entries.size(); ++k) {
            const size_t i = (m_next + k) % m_entries.size();
            if (m_entries[i].bytes == wanted) {
                m_next = i + 1;
                return m_entries[i].name;
            }
        }
        // The limit on entries also bounds the linear search above.
        if (m_entries.size() < size_t(MaxParams)) {
            m_entries.push_back({QByteArray(p, qsizetype(size)), QString::fromUtf8(wanted)});
            m_next = m_entries.size();
            return m_entries.back().name;
        }
        m_spare = QString::fromUtf8(wanted);
        return m_spare;
    }

private:
    struct Entry
    {
        QByteArray bytes;
        QString name;
    };
    std::vector<Entry> m_entries;
    size_t m_next = 0;
    QString m_spare;
};

// A value's text, as QString::fromUtf8 gives it, in one string reused from value to value
// while nobody else holds it.
class ValueText
{
public:
    // The reference is good until the next call, which may write over the same buffer. A target
    // that keeps the text must take a copy of the QString; the sharing is then noticed below and
    // the buffer left alone.
    const QString &text(const uchar *bytes, qint64 size)
    {
        const qsizetype n = qsizetype(size);
        if (n == 0)
            return m_empty;
        qsizetype i = 0;
        // In pure ASCII each byte is one UTF-16 unit, so it can be widened in place without a
        // decoder or a new string.
        while (i < n && bytes[i] < 0x80)
            ++i;
        if (i < n) {
            m_text = QString::fromUtf8(reinterpret_cast<const char *>(bytes), n);
            return m_text;
        }
        // isDetached is false while another QString shares the buffer. Writing would then first
        // copy the old text, only to overwrite it.
        if (!m_text.isDetached()) {
            // Held by the target: a new one, with room for the values that follow.
            m_text = QString();
            m_text.reserve(std::max<qsizetype>(n, 64));
        }
        // A resize within the capacity keeps the buffer. The old characters need no clearing,
        // since the loop below fills exactly n units.
        m_text.resize(n);
        char16_t *out = reinterpret_cast<char16_t *>(m_text.data());
        for (i = 0; i < n; ++i)
            out[i] = bytes[i];
        return m_text;
    }

private:
    const QString m_empty = QString::fromUtf8("", 0); // empty, not null
    QString m_text;
};

} // namespace

TSeekInXMLFile::TSeekInXMLFile() = default;

TSeekInXMLFile::~TSeekInXMLFile()
{
    release();
}

// Brings the object back to the state without a file. It tests and resets each resource, so it may
// be called at any time, also twice. Pointers taken from data() end here.
void TSeekInXMLFile::release()
{
    if (m_data)
        ::munmap(m_data, size_t(m_size));
    m_data = nullptr;
    m_size = 0;
    if (m_source >= 0)
        ::close(m_source);
    m_source = -1;
    // m_table points into m_tables, so the two are reset together.
    m_tables.clear();
    m_table = nullptr;
    m_afterMatch = 0;
}

// Gathers what tells one state of a file from another: device and inode for which file it is, size
// and two time stamps for its content. The stamps are joined into nanoseconds, so that changes
// within one second can show.
TSeekInXMLFile::Identity TSeekInXMLFile::identityOf(int fd)
{
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
        return {};
    return {qint64(st.st_dev),
            qint64(st.st_ino),
            qint64(st.st_size),
            qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// Asks two things: of the descriptor, whether the opened file was altered in place, and of the
// path, whether the name now leads elsewhere. m_source stays open for the first, and also because
// an inode number cannot be given to a new file while the old one is held open.
bool TSeekInXMLFile::changed() const
{
    if (m_source < 0)
        return false;
    if (identityOf(m_source) != m_identity)
        return true;
    // Replaced under its name (written elsewhere and renamed over it).
    struct stat st = {};
    const QByteArray path = QFile::encodeName(m_fileName);
    // A name that can no longer be looked up counts as changed too.
    return ::stat(path.constData(), &st) != 0 || qint64(st.st_ino) != m_identity.inode
           || qint64(st.st_dev) != m_identity.device;
}

// Takes a snapshot: the file is copied into a temporary file and that copy is mapped, so later
// writes to the original cannot alter what is searched. The members for the mapping are filled in
// at the very end; when anything raises before, the object stays as release left it, apart from
// the file name.
void TSeekInXMLFile::setFileName(const QString &fileName)
{
    release();
    m_fileName = fileName;
    if (fileName.isEmpty())
        throw XmlDatasetError(QStringLiteral("No FileName Given..."));
    if (!QFileInfo::exists(fileName))
        throw XmlDatasetError(fileName + QStringLiteral("\rDoes NOT Exist..."));
    const QByteArray path = QFile::encodeName(fileName);
    // O_NONBLOCK keeps the open from waiting when the name is a pipe without a writer; the test
    // below then turns it down.
    FileDescriptor source(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (source.get() < 0)
        throw XmlDatasetError(fileName + QStringLiteral("\rCould NOT be Opened For Reading..."));
    struct stat st = {};
    // Asked of the descriptor and not of the name, so the answer is about the very file that will
    // be read.
    if (::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw XmlDatasetError(fileName + QStringLiteral(" is not a regular file."));
    // The state before the copy, compared again after it. An empty file stops here, since a
    // mapping of length 0 is not possible.
    const Identity before = identityOf(source.get());
    if (before.size <= 0)
        throw XmlDatasetError(QStringLiteral("MapFile Could not be opened."));

    // The copy has no name: nobody else can shrink it while it is mapped.
    const QByteArray temp = QFile::encodeName(QDir::tempPath());
    // O_TMPFILE makes a file that has no directory entry from the start. Where that fails, a named
    // file is made and unlinked at once, which comes to the same.
    int copyFd = ::open(temp.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (copyFd < 0) {
        QByteArray pattern = temp + "/welkor-xml-XXXXXX";
        copyFd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (copyFd >= 0)
            ::unlink(pattern.constData());
    }
    const FileDescriptor copy(copyFd);
    if (copy.get() < 0)
        throw XmlDatasetError(QStringLiteral("Cannot make a copy of the file for reading: %1")
                                  .arg(systemErrorText(errno)));
    qint64 copied = 0;
    // Inside the kernel first, never more than a byte past the size it had (enough to tell
    // that it grows). Where that cannot be done, or fails, reading and writing go on from
    // where it stopped and give any error their own words.
    bool byKernel = true;
    // Traced with a file of 10 bytes: the first call asks for 11 and may get 10, the next asks for
    // 1 and gets 0, which ends the loop. Had the file grown, copied would reach 11 and the
    // comparison after the copy would raise. One call asks for at most 1 GiB.
    while (byKernel && copied <= before.size) {
        const ssize_t got
            = ::copy_file_range(source.get(),
                                nullptr,
                                copy.get(),
                                nullptr,
                                size_t(std::min<qint64>(before.size - copied + 1, qint64(1) << 30)),
                                0);
        if (got < 0 && errno == EINTR)
            continue;
        // The null offsets make the call use and advance the descriptors' own positions, so read
        // and write below carry on at the right byte without a seek.
        if (got < 0)
            byKernel = false;
        else if (got == 0)
            break;
        else
            copied += got;
    }
    // The 1 MiB buffer is for the fallback alone. If byKernel is still true the copying is over
    // and the loop below is not entered.
    std::vector<char> chunk(byKernel ? 0 : size_t(1) << 20);
    while (!byKernel) {
        const ssize_t got = ::read(source.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw XmlDatasetError(
                QStringLiteral("Cannot read the file: %1").arg(systemErrorText(errno)));
        if (got == 0)
            break;
        // write may take less than it is offered; the rest is offered again until the chunk is
        // out.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(copy.get(), chunk.data() + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            // A write of 0 bytes sets no errno. It is reported as a full disk, where trying again
            // could go on forever.
            if (put <= 0)
                throw XmlDatasetError(QStringLiteral("Cannot make a copy of the file for "
                                                     "reading: %1")
                                          .arg(systemErrorText(put < 0 ? errno : ENOSPC)));
            done += put;
        }
        copied += got;
        if (copied > before.size)
            break; // growing: told below
    }
    // The length shows growth or cutting; the identity can also show, by its time stamps, a
    // rewrite that kept the length.
    if (copied != before.size || identityOf(source.get()) != before)
        throw XmlDatasetError(QStringLiteral("The file changed while it was read"));
    // The mapping does not need the copy's descriptor any longer; its pages stay until release
    // unmaps them.
    void *data = ::mmap(nullptr, size_t(copied), PROT_READ, MAP_PRIVATE, copy.get(), 0);
    if (data == MAP_FAILED)
        throw XmlDatasetError(QStringLiteral("MapFile Could not be opened."));
    m_data = static_cast<uchar *>(data);
    m_size = copied;
    m_identity = before;
    // Ownership passes to m_source, which changed asks later.
    m_source = source.release();
}

// Makes m_table the table for this pattern, from the cache or newly built. The table is of the
// Boyer-Moore kind: for the byte under the pattern's last position it says how far the pattern may
// move on. The pattern must not be empty, which Search has tested.
void TSeekInXMLFile::setPattern(const QByteArray &pattern)
{
    for (const PatternTable &t : m_tables) {
        // The same literal has the same bytes: most look-ups end at the pointer.
        const bool same
            = (t.given.constData() == pattern.constData() && t.given.size() == pattern.size())
              || t.given == pattern;
        // The mode is part of the key, since a table built with folding is wrong for an exact
        // search.
        if (t.caseSensitive == CaseSensitive && same) {
            m_table = &t;
            return;
        }
    }
    // The cache is emptied as a whole at 16 tables. m_table is set anew before the method returns,
    // so it does not keep pointing at a cleared one.
    if (m_tables.size() >= 16)
        m_tables.clear();
    PatternTable t;
    // Holding a share of the caller's bytes keeps their address in use while the table lives. The
    // comparison by pointer above depends on that: equal address and size then mean equal bytes.
    t.given = pattern;
    t.caseSensitive = CaseSensitive;
    t.pattern = pattern;
    if (!CaseSensitive) {
        for (char &c : t.pattern)
            c = char(LowerTable[uchar(c)]);
    }
    const qint64 m = t.pattern.size();
    // For the pattern "name" m is 4: 'n' gives 3, 'a' 2, 'm' 1 and a byte not in it the full 4. A
    // byte that occurs twice keeps its later, smaller shift, so that no match is jumped over.
    t.shift.fill(m);
    for (qint64 j = 1; j <= m - 1; ++j)
        t.shift[uchar(t.pattern[j - 1])] = m - j;
    // A shift of 0 marks the pattern's last byte and tells Search to compare. The former value is
    // kept in lastShift for moving on after a failed comparison: 4 for "name", but 3 for "noon",
    // whose 'n' also stands at the front.
    const uchar last = uchar(t.pattern[m - 1]);
    t.lastShift = t.shift[last];
    t.shift[last] = 0;
    // Indexed by the byte as it stands: the search folds only where it compares.
    if (!CaseSensitive) {
        // Gives each upper-case letter the shift of its lower-case one. Lower-case entries map to
        // themselves, so the order of rewriting does not matter.
        for (int b = 0; b < 256; ++b)
            t.shift[size_t(b)] = t.shift[LowerTable[size_t(b)]];
    }
    m_tables.push_back(std::move(t));
    // Taken after the push, which may have moved the tables.
    m_table = &m_tables.back();
}

// Returns the offset of the first place where the pattern lies wholly inside [from, to), or -1.
// The window is clipped to the file; if it is then empty the call raises, which Reader::find turns
// into absent and nextRow avoids by its loop condition. CaseSensitive decides whether the case of
// ASCII letters counts.
qint64 TSeekInXMLFile::Search(const QByteArray &pattern, qint64 from, qint64 to)
{
    if (!m_data)
        throw XmlDatasetError(QStringLiteral("Nothing to search in..."));
    if (pattern.isEmpty())
        throw XmlDatasetError(QStringLiteral("Nothing to search For..."));
    if (from < 0)
        from = 0;
    if (to > m_size)
        to = m_size;
    if (from >= to)
        throw XmlDatasetError(QStringLiteral("Begin position can not exceed End position"));
    setPattern(pattern);
    const PatternTable &table = *m_table;
    const qint64 m = table.pattern.size();
    if (to - from < m)
        return -1;
    const uchar only = uchar(table.pattern[0]);
    // Lower-case letters are kept out although they equal their own folding: with case ignored,
    // 'a' must also find 'A'. The searches for '>' take this way.
    if (m == 1 && (CaseSensitive || LowerTable[only] == only) && (only < 'a' || only > 'z')) {
        // One byte without a case: a plain scan.
        const void *at = std::memchr(m_data + from, only, size_t(to - from));
        if (!at)
            return -1;
        const qint64 found = static_cast<const uchar *>(at) - m_data;
        m_afterMatch = found + 1;
        return found;
    }
    const uchar *fold = CaseSensitive ? SameTable.data() : LowerTable.data();
    const uchar *pat = reinterpret_cast<const uchar *>(table.pattern.constData());
    const qint64 *shifts = table.shift.data();
    // ptr is the byte under the pattern's last position, so a byte that is not in the pattern lets
    // the search jump m bytes at once.
    qint64 ptr = from + m - 1;
    while (ptr < to) {
        // Looking for "name" in "the name" from 0: ptr starts at 3 on the blank, whose shift is 4,
        // then stands at 7 on 'e' with shift 0. Comparing backwards succeeds and the result is 7 -
        // 4 + 1 = 4.
        const qint64 shift = shifts[m_data[ptr]];
        if (shift != 0) {
            ptr += shift;
            continue;
        }
        qint64 k = 1;
        while (k < m && fold[m_data[ptr - k]] == pat[m - 1 - k])
            ++k;
        if (k == m) {
            // One past the start of the match, not past its end, as in the single-byte branch.
            m_afterMatch = ptr - m + 2;
            return ptr - m + 1;
        }
        // The last byte fitted but an earlier one did not. The shift in the table is 0 for this
        // byte, so moving on needs lastShift.
        ptr += table.lastShift;
    }
    return -1;
}

// Both bounds are exclusive, as for the positions of two enclosing characters: (2, 6) gives bytes
// 3, 4 and 5. Without a file, with nothing between the bounds or with a start beyond the file the
// result is empty. The bytes are copied, so the result outlives the mapping.
QByteArray TSeekInXMLFile::TextBetween(qint64 a, qint64 b) const
{
    if (!m_data || b - a <= 1 || a + 1 >= m_size)
        return {};
    const qint64 start = std::max<qint64>(a + 1, 0);
    const qint64 end = std::min(b, m_size);
    return QByteArray(reinterpret_cast<const char *>(m_data + start), qsizetype(end - start));
}

// Names are compared exactly, case included. An unlisted name gives ftUnknown, which is no error
// here; defineFields ends the load for it later.
TFieldType xmlDataTypeCode(const QString &name)
{
    static const QList<std::pair<QString, TFieldType>> names = {
        {QStringLiteral("adt"), ftADT},
        {QStringLiteral("array"), ftArray},
        {QStringLiteral("autoinc"), ftAutoInc},
        {QStringLiteral("bcd"), ftBCD},
        {QStringLiteral("blob"), ftBlob},
        {QStringLiteral("boolean"), ftBoolean},
        {QStringLiteral("bytes"), ftBytes},
        {QStringLiteral("currency"), ftCurrency},
        {QStringLiteral("cursor"), ftCursor},
        {QStringLiteral("dataset"), ftDataSet},
        {QStringLiteral("date"), ftDate},
        {QStringLiteral("datetime"), ftDateTime},
        {QStringLiteral("dbaseole"), ftDBaseOle},
        {QStringLiteral("fixedchar"), ftFixedChar},
        {QStringLiteral("float"), ftFloat},
        {QStringLiteral("fmtmemo"), ftFmtMemo},
        {QStringLiteral("graphic"), ftGraphic},
        {QStringLiteral("integer"), ftInteger},
        {QStringLiteral("largeint"), ftLargeint},
        {QStringLiteral("widestring"), ftWideString},
        {QStringLiteral("memo"), ftMemo},
        {QStringLiteral("paradoxole"), ftParadoxOle},
        {QStringLiteral("reference"), ftReference},
        {QStringLiteral("smallint"), ftSmallint},
        {QStringLiteral("string"), ftString},
        {QStringLiteral("time"), ftTime},
        {QStringLiteral("typedbinary"), ftTypedBinary},
        {QStringLiteral("unknown"), ftUnknown},
        {QStringLiteral("varbytes"), ftVarBytes},
        {QStringLiteral("word"), ftWord},
    };
    for (const auto &[text, code] : names) {
        if (text == name)
            return code;
    }
    return ftUnknown;
}

// A definition whose type is refused here ends the load before the first row.
bool xmlDefinitionGetsField(TFieldType type)
{
    return type != ftUnknown && type != ftADT && type != ftArray && type != ftReference
           && type != ftDataSet;
}

namespace {

// The noreturn matters to xmlTextToFieldValue: its date and time cases have neither a return nor a
// break after this call.
[[noreturn]] void notValid(const FieldDef &field, const QString &text, const char *what)
{
    throw ValueError(QStringLiteral("'%1' is not a valid %2 for field '%3'")
                         .arg(text, QLatin1String(what), field.name));
}

// Three or four digits count as written; one or two are placed in a window of a hundred years. If
// the current year is 2030 the window begins at 1980: "80" gives 1980, while "79" first gives
// 1979, which lies before the window, and so becomes 2079.
int fullYear(const QString &digits)
{
    const int year = digits.toInt();
    if (digits.size() > 2)
        return year;
    // The hundred years that begin 50 years before the current year.
    const int first = QDate::currentDate().year() - 50;
    int full = first - first % 100 + year;
    if (full < first)
        full += 100;
    return full;
}

// Gives nullopt for a text in another form and for a day that does not exist, such as February 30.
std::optional<QDate> fixedDate(QStringView text)
{
    // The common form, yyyy-mm-dd, without a pattern match.
    if (text.size() == 10 && text[4] == QLatin1Char('-') && text[7] == QLatin1Char('-')) {
        const int year = fixedNumber(text, 0, 4);
        const int month = fixedNumber(text, 5, 2);
        const int day = fixedNumber(text, 8, 2);
        // A negative part leaves the text to the pattern below, which also takes short years and
        // one-digit months and days, such as 30-1-5.
        if (year >= 0 && month >= 0 && day >= 0) {
            const QDate date(year, month, day);
            return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
        }
    }
    static const QRegularExpression re(QStringLiteral("^(\\d{1,4})-(\\d{1,2})-(\\d{1,2})$"));
    const QRegularExpressionMatch m = re.match(text.toString());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(fullYear(m.captured(1)), m.captured(2).toInt(), m.captured(3).toInt());
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

// Takes 24-hour times and 12-hour ones with AM or PM. Seconds and milliseconds may be missing and
// then count as 0.
std::optional<QTime> fixedTime(QStringView text)
{
    // The common forms, hh:nn:ss and hh:nn:ss.zzz, without a pattern match.
    if ((text.size() == 8
         || (text.size() == 12 && (text[8] == QLatin1Char('.') || text[8] == QLatin1Char(':'))))
        && text[2] == QLatin1Char(':') && text[5] == QLatin1Char(':')) {
        const int hour = fixedNumber(text, 0, 2);
        const int minute = fixedNumber(text, 3, 2);
        const int second = fixedNumber(text, 6, 2);
        const int ms = text.size() == 12 ? fixedNumber(text, 9, 3) : 0;
        if (hour >= 0 && minute >= 0 && second >= 0 && ms >= 0) {
            const QTime time(hour, minute, second, ms);
            return time.isValid() ? std::optional<QTime>(time) : std::nullopt;
        }
    }
    // "10:30 PM" has eight characters too, but a blank where the quick form needs its second ':',
    // so it is read here.
    static const QRegularExpression re(
        QStringLiteral("^(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:[:.](\\d{1,3}))?)?\\s*(AM|PM)?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text.toString());
    if (!m.hasMatch())
        return std::nullopt;
    int hour = m.captured(1).toInt();
    const QString marker = m.captured(5).toUpper();
    if (!marker.isEmpty()) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        // 12 is hour 0 of its half of the day: 12 AM gives 12 % 12 + 0 = 0, 12 PM gives 0 + 12 =
        // 12, and 7 PM gives 19.
        hour = hour % 12 + (marker == QLatin1String("PM") ? 12 : 0);
    }
    QString ms = m.captured(4);
    // The digits are a fraction of a second and are filled up on the right: "5" means 500 ms, not
    // 5.
    while (!ms.isEmpty() && ms.size() < 3)
        ms.append(QLatin1Char('0'));
    const QTime time(hour, m.captured(2).toInt(), m.captured(3).toInt(), ms.toInt());
    return time.isValid() ? std::optional<QTime>(time) : std::nullopt;
}

} // namespace

// For numbers, dates and times a blank text gives a null QVariant, and a malformed one raises
// ValueError with the field's name. Types without a case of their own go to textToFieldValue with
// their blanks kept, since there these may be content.
QVariant xmlTextToFieldValue(const FieldDef &field, const QString &raw, bool wallClock)
{
    const QStringView text = QStringView(raw).trimmed();
    // The C locale reads '.' as the decimal point whatever the user's settings are. Group
    // separators are refused, so "1,234" raises instead of passing as 1234.
    static const QLocale c = [] {
        QLocale l = QLocale::c();
        l.setNumberOptions(QLocale::RejectGroupSeparator);
        return l;
    }();
    switch (field.type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: {
        if (text.isEmpty())
            return {};
        // The common form without the locale's reading and a second one of its digits.
        if (const std::optional<qint64> v = plainInteger(text, field.type))
            return *v;
        bool ok = false;
        // Reads what plainInteger left. The number is then written out plainly and goes through
        // textToFieldValue, which is given the field along with it.
        const qint64 v = c.toLongLong(text, &ok);
        if (!ok)
            notValid(field, raw, "integer value");
        return textToFieldValue(field, QString::number(v));
    }
    case ftFloat:
    case ftCurrency: {
        if (text.isEmpty())
            return {};
        if (const std::optional<double> v = plainDecimal(text))
            return *v;
        bool ok = false;
        const double v = c.toDouble(text, &ok);
        if (!ok)
            notValid(field, raw, "floating point value");
        return v;
    }
    case ftBCD:
    case ftFMTBcd: {
        if (text.isEmpty())
            return {};
        bool ok = false;
        // The double only proves that the text is a number. The text itself is returned, because a
        // double holds about 15 to 17 significant digits and a decimal value may have more.
        c.toDouble(text, &ok);
        if (!ok)
            notValid(field, raw, "BCD value");
        return raw.trimmed();
    }
    case ftDate: {
        if (text.isEmpty())
            return {};
        if (const auto d = fixedDate(text))
            return *d;
        notValid(field, raw, "date");
    }
    case ftTime: {
        if (text.isEmpty())
            return {};
        if (const auto t = fixedTime(text))
            return *t;
        notValid(field, raw, "time");
    }
    case ftDateTime:
    case ftTimeStamp:
    case ftOraTimeStamp: {
        if (text.isEmpty())
            return {};
        // The date ends at the first blank or 'T': in "2024-03-15T10:20" split is 10. Without
        // either it stays -1 and the time is midnight.
        qsizetype split = -1;
        for (qsizetype i = 0; i < text.size() && split < 0; ++i) {
            if (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('T'))
                split = i;
        }
        const auto d = fixedDate(split < 0 ? text : text.left(split));
        const auto t = split < 0 ? std::optional<QTime>(QTime(0, 0))
                                 : fixedTime(text.mid(split + 1).trimmed());
        // With wallClock the digits are kept as UTC, where no hour is skipped. In local time, an
        // hour lost when the clocks go forward does not exist.
        if (d && t)
            return wallClock ? QDateTime(*d, *t, Qt::UTC) : QDateTime(*d, *t);
        notValid(field, raw, "date and time");
    }
    default:
        return textToFieldValue(field, raw);
    }
}

namespace {

// The packet's version; fileVersion when it has none.
double packetVersion(const std::optional<QString> &version, double fileVersion)
{
    // A packet without a version counts as being of the reader's own, and so passes the test in
    // LoadFromFile.
    double result = fileVersion;
    if (version) {
        bool ok = false;
        result = QLocale::c().toDouble(version->trimmed(), &ok);
        if (!ok)
            throw XmlDatasetError(
                QStringLiteral("'%1' is not a valid floating point value").arg(*version));
    }
    return result;
}

// The attributes of each element from startText to endText in [from, to), in file order; more
// than MaxFieldDefs of them raise.
QList<LocalFieldList> definitionElements(
    Reader &reader, const QByteArray &startText, const QByteArray &endText, qint64 from, qint64 to)
{
    QList<LocalFieldList> out;
    while (from < to) {
        const auto element = reader.find(startText, endText, from, to);
        if (!element)
            break;
        if (out.size() >= MaxFieldDefs)
            throw XmlDatasetError(
                QStringLiteral("More than %1 field definitions").arg(MaxFieldDefs));
        out.append(reader.attributes(element->start, element->end));
        // Going on behind the end text makes from grow in each round, so the loop comes to an end.
        from = element->end + endText.size();
    }
    return out;
}

// The target has already been given the whole list when a refused type raises, but no record has
// been opened yet.
void defineFields(TXMLDatasetTarget &target, const QList<TXMLFieldDef> &defs)
{
    target.defineFields(defs);
    // Applying the definitions' settings needs a field for each of them.
    for (const TXMLFieldDef &d : defs) {
        if (!xmlDefinitionGetsField(d.type))
            throw XmlDatasetError(QStringLiteral("Field '%1' not found").arg(d.name));
    }
}

// The sections of a packet as the export writes it: <FIELDS> inside the metadata where a
// dataset file has <fielddefs>.
struct ExportSections
{
    Element metadata;
    Element fields;
};

// Tells the two layouts apart: a fielddefs section in the metadata means the dataset layout, even
// if a fields section stands there too. nullopt is no error; LoadFromFile then reads the packet
// the other way and reports there what is missing.
std::optional<ExportSections> exportSections(Reader &reader, const Element &packet)
{
    const auto metadata = reader.find(QByteArrayLiteral("<metadata"),
                                      QByteArrayLiteral("</metadata>"),
                                      packet.tagEnd + 1,
                                      packet.end);
    if (!metadata)
        return std::nullopt;
    if (reader.find(QByteArrayLiteral("<fielddefs"),
                    QByteArrayLiteral("</fielddefs>"),
                    metadata->tagEnd + 1,
                    metadata->end))
        return std::nullopt;
    // The '>' is part of the start text, so that the tag of a single field cannot match.
    const auto fields = reader.find(QByteArrayLiteral("<fields>"),
                                    QByteArrayLiteral("</fields>"),
                                    metadata->tagEnd + 1,
                                    metadata->end);
    if (!fields)
        return std::nullopt;
    return ExportSections{*metadata, *fields};
}

// A code above U+FFFF becomes two UTF-16 units, which a single QChar could not hold.
void appendCode(QString &out, char32_t code)
{
    const char32_t units[] = {code};
    out += QString::fromUcs4(units, 1);
}

// The code of a character reference ("#233", "#xE9") or of one of the five named entities;
// 0 for anything else, which then stays as it stands.
char32_t entityCode(QStringView name)
{
    if (name == QLatin1String("amp"))
        return U'&';
    if (name == QLatin1String("quot"))
        return U'"';
    if (name == QLatin1String("apos"))
        return U'\'';
    if (name == QLatin1String("lt"))
        return U'<';
    if (name == QLatin1String("gt"))
        return U'>';
    if (name.size() < 2 || name[0] != QLatin1Char('#'))
        return 0;
    // "#xE9" is read from its third character in base 16 and gives 233, the same as "#233" in base
    // 10.
    const bool hex = name[1] == QLatin1Char('x') || name[1] == QLatin1Char('X');
    bool ok = false;
    const uint code = name.sliced(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
    // Refused are 0, which doubles as the sign for no match, codes beyond Unicode, and the
    // surrogates, which are no characters on their own.
    if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return char32_t(code);
}

// Undoes the export's escaping: the five entities and character references.
QString decodeEntities(const QString &text)
{
    qsizetype i = text.indexOf(QLatin1Char('&'));
    if (i < 0)
        return text;
    QString out = text.first(i);
    out.reserve(text.size());
    // The longest reference is "&#x10FFFF;": no further look for its ';'.
    constexpr qsizetype MaxEntity = 10;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('&')) {
            out += c;
            continue;
        }
        // Traced on "a&lt;b": i is 1, semi stops at 4 and the name between is "lt". The decoded
        // character is added and i moves to 4, so the loop goes on at 'b'. Decoded text is not
        // looked at again: "&amp;lt;" gives "&lt;" and no more.
        qsizetype semi = i + 1;
        while (semi < text.size() && semi - i <= MaxEntity && text[semi] != QLatin1Char(';'))
            ++semi;
        const char32_t code = semi < text.size() && text[semi] == QLatin1Char(';')
                                  ? entityCode(QStringView(text).sliced(i + 1, semi - i - 1))
                                  : 0;
        // No reference: the '&' itself is kept and the scan goes on with the character after it.
        if (code == 0) {
            out += c;
            continue;
        }
        appendCode(out, code);
        i = semi;
    }
    return out;
}

int hexValue(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    return -1;
}

// The code of "_xHHHH_" (four digits, or five or six above the first plane) at i; 0 for none.
char32_t encodedCode(const QString &name, qsizetype i, qsizetype &length)
{
    if (i + 7 > name.size() || name[i] != QLatin1Char('_') || name[i + 1] != QLatin1Char('x'))
        return 0;
    char32_t code = 0;
    // For "_x0020_" four digits give 32 and a '_' follows, so length is 4 + 3 = 7. Five or six
    // digits count only from 0x10000 up: "_x1F600_" has length 8, while "_x00041_" is no code, as
    // its digits make only 0x41.
    for (qsizetype digits = 1; digits <= 6 && i + 2 + digits < name.size(); ++digits) {
        const int v = hexValue(name[i + 1 + digits]);
        if (v < 0)
            return 0;
        code = code * 16 + char32_t(v);
        if (digits >= 4 && name[i + 2 + digits] == QLatin1Char('_')
            && (digits == 4 || (code >= 0x10000 && code <= 0x10FFFF))) {
            length = digits + 3;
            return code;
        }
    }
    return 0;
}

// A field name back from the export's attribute name, where characters an XML name cannot
// hold stand as "_xHHHH_".
QString decodeAttributeName(const QString &name)
{
    if (!name.contains(QLatin1String("_x")))
        return name;
    QString out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        qsizetype length = 0;
        const char32_t code = encodedCode(name, i, length);
        // Surrogates stay as written, and so does "_x0000_", whose code 0 means none.
        if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) {
            out += name[i];
            continue;
        }
        appendCode(out, code);
        // One less than the length, as the loop adds one: in "Order_x0020_No" i goes from 5 to 11
        // and then to the 'N' at 12, giving "Order No".
        i += length - 1;
    }
    return out;
}

// The type code of a FIELD line's "fieldtype" and "subtype"; ftUnknown for any other.
TFieldType exportFieldType(const QString &type, const QString &subtype)
{
    // The first line that fits wins, so lines with a subtype must stand before the nullptr line of
    // their type; otherwise an i4 with "Autoinc" would become ftInteger. Both texts are compared
    // with case.
    static const struct
    {
        const char *type;
        const char *subtype; // nullptr: any other
        TFieldType code;
    } types[] = {
        {"string", nullptr, ftString},
        {"i4", "Autoinc", ftAutoInc},
        {"i4", nullptr, ftInteger},
        {"i8", nullptr, ftLargeint},
        {"boolean", nullptr, ftBoolean},
        {"r8", "Money", ftCurrency},
        {"r8", nullptr, ftFloat},
        {"date", nullptr, ftDate},
        {"time", nullptr, ftTime},
        {"datetime", nullptr, ftDateTime},
        {"bin.hex", "Binary", ftBlob},
        {"bin.hex", "Text", ftMemo},
        {"bin.hex", "Graphics", ftGraphic},
        {"bin.hex", "Formatted", ftFmtMemo},
        {"bin.hex", "Ole", ftParadoxOle},
        {"bin.hex", nullptr, ftBytes},
    };
    for (const auto &t : types) {
        if (type == QLatin1String(t.type) && (!t.subtype || subtype == QLatin1String(t.subtype)))
            return t.code;
    }
    return ftUnknown;
}

// True for an empty text as well; the callers fix the length first.
bool allDigits(QStringView text)
{
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// The export's date and time forms in the reader's own: "yyyymmdd" as "yyyy-mm-dd", "hhnnss"
// as "hh:nn:ss", "yyyymmddThh:nn:sszzz" as "yyyy-mm-dd hh:nn:ss:zzz". Other texts stay.
QString exportDate(QStringView t)
{
    // Needs at least 8 characters: "20240315" gives the 10 characters "2024-03-15".
    QString out;
    out.reserve(10);
    out.append(t.first(4)).append(QLatin1Char('-')).append(t.sliced(4, 2));
    return out.append(QLatin1Char('-')).append(t.sliced(6, 2));
}

// Brings a value into a form that fixedDate, fixedTime and the number reading above accept. A text
// in no known export form passes unchanged, and whether it is valid is left to its later
// conversion.
QString fromExportForm(TFieldType type, const QString &text)
{
    switch (type) {
    case ftDate:
        if (text.size() == 8 && allDigits(text))
            return exportDate(text);
        break;
    case ftTime:
        if (text.size() == 6 && allDigits(text))
            return text.first(2) + QLatin1Char(':') + text.sliced(2, 2) + QLatin1Char(':')
                   + text.sliced(4, 2);
        break;
    case ftDateTime: {
        // A date alone goes on without a time, which xmlTextToFieldValue reads as midnight.
        if (text.size() == 8 && allDigits(text))
            return exportDate(text);
        // The form the export writes, without a pattern match.
        if (text.size() == 20 && text[8] == QLatin1Char('T') && text[11] == QLatin1Char(':')
            && text[14] == QLatin1Char(':') && allDigits(QStringView(text).first(8))
            && allDigits(QStringView(text).sliced(9, 2))
            && allDigits(QStringView(text).sliced(12, 2))
            && allDigits(QStringView(text).sliced(15, 5))) {
            // Traced on "20240315T10:20:30123": the date is the first 8 characters, "10:20" stands
            // at 9, "30" at 15 and "123" at 17. The result "2024-03-15 10:20:30:123" has 23
            // characters; fixedTime takes ':' before the milliseconds as well as '.'.
            const QStringView t(text);
            QString out = exportDate(t.first(8));
            out.reserve(23);
            out.append(QLatin1Char(' ')).append(t.sliced(9, 5)).append(QLatin1Char(':'));
            return out.append(t.sliced(15, 2)).append(QLatin1Char(':')).append(t.sliced(17, 3));
        }
        static const QRegularExpression re(
            QStringLiteral("^(\\d{8})T(\\d\\d):(\\d\\d):(\\d\\d)(\\d{3})$"));
        const QRegularExpressionMatch m = re.match(text);
        if (m.hasMatch())
            return exportDate(m.captured(1)) + QLatin1Char(' ') + m.captured(2) + QLatin1Char(':')
                   + m.captured(3) + QLatin1Char(':') + m.captured(4) + QLatin1Char(':')
                   + m.captured(5);
        break;
    }
    // "1,5" becomes "1.5". A text with two commas, or with a '.' as well, stays as it is.
    case ftFloat:
    case ftCurrency:
        // Numbers are written with the writer's decimal separator and no grouping.
        if (!text.contains(QLatin1Char('.')) && text.count(QLatin1Char(',')) == 1)
            return QString(text).replace(QLatin1Char(','), QLatin1Char('.'));
        break;
    default:
        break;
    }
    return text;
}

// The byte behind the row tag's name must be one of these, which keeps longer names with the same
// beginning, such as rowdata, from counting as rows.
bool endsRowName(uchar c)
{
    return c == ' ' || c == '/' || c == '>' || c == '\t' || c == '\r' || c == '\n';
}

// Reads a packet as the export writes it: the fields from <FIELD attrname fieldtype .../>,
// then one <ROW name="value" .../> per record, values escaped and in the export's forms. The
// export announces no row count: the rows are counted first, so that a load that stops early
// shows against the number the file holds.
class ExportPacketReader
{
public:
    ExportPacketReader(TXMLDataset &dataset, Reader &reader, TSeekInXMLFile &seek)
        : m_dataset(dataset)
        , m_target(*dataset.DataSet)
        , m_reader(reader)
        , m_seek(seek)
    {}

    // Runs the definitions, a counting pass and then the pass that fills the target. posted and
    // recordOpen belong to the caller and are updated on the way, so they are right even when an
    // exception leaves this method in the middle of a row.
    void read(const ExportSections &sections, const Element &packet, int &posted, bool &recordOpen)
    {
        m_dataset.HasFieldDefs = true;
        m_dataset.HasIndexDefs = false;
        m_dataset.HasRecordData = false;
        m_dataset.HasChanges = false;
        // Must come before the rows: the target gets its fields from m_defs, and definition()
        // looks the names up there.
        readFields(sections.fields);
        m_dataset.FieldDefCount = int(m_defs.size());
        defineFields(m_target, m_defs);

        const auto rows = m_reader.find(QByteArrayLiteral("<rowdata"),
                                        QByteArrayLiteral("</rowdata>"),
                                        sections.metadata.end,
                                        packet.end);
        if (!rows)
            throw Stop{QStringLiteral("The data packet has no row section")};
        m_dataset.HasRecordData = true;
        int count = 0;
        // end is the row's '>', so the next look begins right behind the tag.
        for (auto row = nextRow(rows->tagEnd + 1, rows->end); row;
             row = nextRow(row->end + 1, rows->end))
            ++count;
        m_dataset.RecordCount = count;

        for (auto row = nextRow(rows->tagEnd + 1, rows->end); row;
             row = nextRow(row->end + 1, rows->end)) {
            m_target.appendRecord();
            // Set once appendRecord has returned: if that raises, there is no open record to
            // cancel.
            recordOpen = true;
            const int count
                = m_reader.attributeSpans(row->start, row->end, m_spans.data(), MaxParams + 1);
            if (count > MaxParams)
                throw XmlDatasetError(
                    QStringLiteral("More than %1 values in a row").arg(MaxParams));
            const uchar *d = m_seek.data();
            for (int i = 0; i < count; ++i) {
                const AttributeSpan &a = m_spans[size_t(i)];
                // A field the row does not mention gets no call here. Both references are used up
                // within this call, before the caches are asked again.
                setValue(m_names.name(d + a.name, a.nameEnd - a.name),
                         m_values.text(d + a.value, a.valueEnd - a.value));
            }
            m_target.postRecord();
            recordOpen = false;
            ++posted;
        }
        if (m_dataset.RecordCount > 0 && posted != m_dataset.RecordCount)
            throw XmlDatasetError(QStringLiteral("Insufficient Record Count Received"));
    }

private:
    // Fills m_defs in file order. The list must not change afterwards, as m_byAttribute stores
    // indexes into it.
    void readFields(const Element &fields)
    {
        const QList<LocalFieldList> elements = definitionElements(m_reader,
                                                                  QByteArrayLiteral("<field"),
                                                                  QByteArrayLiteral(">"),
                                                                  fields.tagEnd + 1,
                                                                  fields.end);
        for (const LocalFieldList &a : elements) {
            TXMLFieldDef d;
            d.name = decodeEntities(attribute(a, QStringLiteral("attrname")).value_or(QString()));
            d.type = exportFieldType(attribute(a, QStringLiteral("fieldtype")).value_or(QString()),
                                     attribute(a, QStringLiteral("subtype")).value_or(QString()));
            const QString width = attribute(a, QStringLiteral("width")).value_or(QString());
            // A missing or empty width counts as 0, a malformed one raises.
            d.size = width.isEmpty() ? 0 : toInteger(width);
            d.required = attribute(a, QStringLiteral("required")) == QStringLiteral("true");
            d.readOnly = attribute(a, QStringLiteral("readonly")) == QStringLiteral("true");
            m_defs.append(d);
        }
    }

    // The next "<ROW" start tag in [from, to): its "<" and its ">". Each search for ">" starts
    // at a row of its own, so the section is passed over once.
    std::optional<Element> nextRow(qint64 from, qint64 to)
    {
        // The condition also spares Search an empty window, on which it would raise.
        while (from < to) {
            const qint64 start = m_seek.Search(QByteArrayLiteral("<row"), from, to);
            // The byte behind the name must still lie in the window for the test below.
            if (start < 0 || start + 4 >= to)
                return std::nullopt;
            if (!endsRowName(m_seek.data()[start + 4])) {
                from = start + 4;
                continue;
            }
            // The tag ends at the first '>', even one between quotes, so a value must carry that
            // character as an entity.
            const qint64 gt = m_seek.Search(QByteArrayLiteral(">"), start + 4, to);
            if (gt < 0)
                return std::nullopt;
            return Element{start, gt, gt};
        }
        return std::nullopt;
    }

    // The definition an attribute name stands for; -1 for none.
    int definition(const QString &attributeName)
    {
        // A name that matches no definition is remembered as well, as -1.
        const auto known = m_byAttribute.constFind(attributeName);
        if (known != m_byAttribute.constEnd())
            return *known;
        int found = -1;
        // The decoded form goes first, then the name as it stands, for a field whose own name
        // contains such a sequence. Once found is set, the inner loop no longer runs, so the first
        // definition that fits is taken.
        for (const QString &name : {decodeAttributeName(attributeName), attributeName}) {
            for (int i = 0; i < m_defs.size() && found < 0; ++i) {
                if (m_defs[i].name == name)
                    found = i;
            }
        }
        // Names are few in a real file; a hostile one gets no cache beyond them.
        if (m_byAttribute.size() < MaxParams)
            m_byAttribute.insert(attributeName, found);
        return found;
    }

    void setValue(const QString &name, const QString &value)
    {
        const int def = definition(name);
        // Entities are undone before the type is looked at, so that the length tests of the date
        // forms and the bytes of binary values see the real characters.
        const QString text = decodeEntities(value);
        if (def < 0) {
            // Not a listed field: the target names the missing field.
            m_target.setFieldText(decodeAttributeName(name), text);
            return;
        }
        const TXMLFieldDef &d = m_defs[def];
        switch (d.type) {
        // Each character up to U+00FF gives one byte: "&#233;" arrives here as U+00E9 and becomes
        // the byte E9.
        case ftBytes:
        case ftBlob:
        case ftGraphic:
        case ftParadoxOle:
            // Binary values are written as their bytes taken as characters.
            m_target.setFieldBytes(d.name, text.toLatin1());
            break;
        // Memo text uses the same setter as binary data, but as UTF-8, so characters beyond U+00FF
        // survive.
        case ftMemo:
        case ftFmtMemo:
            m_target.setFieldBytes(d.name, text.toUtf8());
            break;
        default:
            m_target.setFieldText(d.name, fromExportForm(d.type, text));
            break;
        }
    }

    TXMLDataset &m_dataset;
    TXMLDatasetTarget &m_target;
    Reader &m_reader;
    TSeekInXMLFile &m_seek;
    QList<TXMLFieldDef> m_defs;
    // From a name as a row writes it to its index in m_defs, -1 for none.
    QHash<QString, int> m_byAttribute;
    // Allocated once and reused for each row, with one place more than allowed so that an excess
    // value is seen.
    std::vector<AttributeSpan> m_spans = std::vector<AttributeSpan>(size_t(MaxParams) + 1);
    NameCache m_names;
    ValueText m_values;
};

} // namespace

// Returns how many rows were posted. An unassigned dataset or a file that cannot be opened or
// copied raises. Once the packet is being read, an error is caught instead and its text kept in
// m_stopReason, so a caller must look there too: the count alone does not tell whether the load
// was complete.
int TXMLDataset::LoadFromFile(const QString &fileName)
{
    if (!DataSet)
        throw XmlDatasetError(QStringLiteral("Dataset not assigned"));
    if (!QFileInfo::exists(fileName))
        throw XmlDatasetError(QStringLiteral("File does not exist"));
    TSeekInXMLFile seek;
    seek.setFileName(fileName);
    m_stopReason.clear();

    // Declared outside the try, because the count and the open record are needed after a failure.
    int posted = 0;
    bool recordOpen = false;
    Reader reader(seek);
    try {
        const qint64 size = seek.size();
        const auto packet = reader.find(
            QByteArrayLiteral("<datapacket"), QByteArrayLiteral("</datapacket>"), 0, size);
        if (!packet)
            throw Stop{QStringLiteral("The file holds no complete data packet")};
        const LocalFieldList packetAttrs = reader.attributes(packet->start, packet->tagEnd);
        // The layout is settled before the version is read, since the spelling of that attribute
        // depends on it.
        const auto sections = exportSections(reader, *packet);
        auto version = attribute(packetAttrs, QStringLiteral("version"));
        if (sections && !version) // the export writes "Version"
            version = attribute(packetAttrs, QStringLiteral("Version"));
        PacketVersion = packetVersion(version, FileVersion);
        if (PacketVersion > FileVersion)
            throw XmlDatasetError(QStringLiteral("Incompatible file verion"));
        if (sections) {
            // The export's packet carries no date.
            PacketTime = QDateTime();
            ExportPacketReader(*this, reader, seek).read(*sections, *packet, posted, recordOpen);
        } else {
            // A missing part counts as 0, which is valid for the time but not for the date. A part
            // that is present but no integer raises.
            const auto number = [&](const char *name) {
                const auto value = attribute(packetAttrs, QLatin1String(name));
                return value ? toInteger(*value) : 0;
            };
            // Without day, month and year the date is invalid: such a packet is not read.
            const QDate date(number("year"), number("month"), number("day"));
            if (!date.isValid())
                throw XmlDatasetError(QStringLiteral("Invalid packet date"));
            const QTime time(number("hour"), number("min"), number("sec"), number("msec"));
            if (!time.isValid())
                throw XmlDatasetError(QStringLiteral("Invalid packet time"));
            PacketTime = QDateTime(date, time);

            const auto metadata = reader.find(QByteArrayLiteral("<metadata"),
                                              QByteArrayLiteral("</metadata>"),
                                              packet->tagEnd + 1,
                                              packet->end);
            if (!metadata)
                throw Stop{QStringLiteral("The data packet has no metadata")};
            const LocalFieldList metaAttrs = reader.attributes(metadata->start, metadata->tagEnd);
            const auto yes = [&](const char *name) {
                return attribute(metaAttrs, QLatin1String(name)) == QStringLiteral("yes");
            };
            // Recorded as the file states them; the sections below are looked for whatever they
            // say.
            HasFieldDefs = yes("fielddefs");
            HasIndexDefs = yes("indexdefs");
            HasRecordData = yes("recorddata");
            HasChanges = yes("changes");

            const auto fieldDefs = reader.find(QByteArrayLiteral("<fielddefs"),
                                               QByteArrayLiteral("</fielddefs>"),
                                               metadata->tagEnd + 1,
                                               metadata->end);
            if (!fieldDefs)
                throw Stop{QStringLiteral("The metadata holds no field definitions")};
            if (const auto count = attribute(reader.attributes(fieldDefs->start, fieldDefs->tagEnd),
                                             QStringLiteral("count")))
                FieldDefCount = toInteger(*count);

            QList<TXMLFieldDef> defs;
            const QList<LocalFieldList> elements
                = definitionElements(reader,
                                     QByteArrayLiteral("<fielddef"),
                                     QByteArrayLiteral("/>"),
                                     fieldDefs->tagEnd + 1,
                                     fieldDefs->end);
            for (const LocalFieldList &a : elements) {
                TXMLFieldDef d;
                d.name = attribute(a, QStringLiteral("name")).value_or(QString());
                d.type
                    = xmlDataTypeCode(attribute(a, QStringLiteral("datatype")).value_or(QString()));
                // Absent and empty both count as 0; any other text must be an integer.
                const auto optionalInt = [&](const QString &name) {
                    const QString v = attribute(a, name).value_or(QString());
                    return v.isEmpty() ? 0 : toInteger(v);
                };
                d.size = optionalInt(QStringLiteral("fieldsize"));
                d.required = attribute(a, QStringLiteral("required")) == QStringLiteral("true");
                const QString kind = attribute(a, QStringLiteral("fieldkind")).value_or(QString());
                static const QStringList kinds = {QStringLiteral("data"),
                                                  QStringLiteral("calculated"),
                                                  QStringLiteral("lookup"),
                                                  QStringLiteral("internalcalc"),
                                                  QStringLiteral("aggregate")};
                // An absent or unknown kind is taken as data.
                d.fieldKind = kinds.contains(kind) ? kind : QStringLiteral("data");
                d.displayLabel = attribute(a, QStringLiteral("displaylabel")).value_or(QString());
                d.editMask = attribute(a, QStringLiteral("editmask")).value_or(QString());
                d.displayWidth = optionalInt(QStringLiteral("displaywidth"));
                d.readOnly = attribute(a, QStringLiteral("readonly")) == QStringLiteral("true");
                defs.append(d);
            }
            defineFields(*DataSet, defs);

            // sizeof counts the terminating zero, hence the - 1, which makes the step 12 bytes. If
            // no index section follows, the rows are looked for from here.
            qint64 after = fieldDefs->end + qint64(sizeof("</fielddefs>") - 1);
            if (const auto indexDefs = reader.find(QByteArrayLiteral("<indexdefs"),
                                                   QByteArrayLiteral("</indexdefs>"),
                                                   after,
                                                   metadata->end)) {
                if (const auto count
                    = attribute(reader.attributes(indexDefs->start, indexDefs->tagEnd),
                                QStringLiteral("count")))
                    IndexDefCount = toInteger(*count);
                after = indexDefs->end + qint64(sizeof("</indexdefs>") - 1);
            }

            const auto rows = reader.find(QByteArrayLiteral("<recorddata"),
                                          QByteArrayLiteral("</recorddata>"),
                                          after,
                                          packet->end);
            if (!rows)
                throw Stop{QStringLiteral("The data packet has no row section")};
            if (const auto count
                = attribute(reader.attributes(rows->start, rows->tagEnd), QStringLiteral("count")))
                RecordCount = toInteger(*count);

            int read = 0;
            qint64 pos = rows->tagEnd + 1;
            const uchar *d = seek.data();
            NameCache names;
            ValueText values;
            while (pos < rows->end) {
                // The '>' belongs to the text, so a row tag with attributes is not taken for a row
                // in this layout.
                const qint64 rowStart = reader.findTag("<row>", pos, rows->end);
                if (rowStart < 0)
                    break;
                // A row whose end tag is missing ends the loop and is not counted in read, so the
                // comparison after the loop can report the gap against an announced count.
                const qint64 rowEnd = reader.findTag("</row>", rowStart, rows->end);
                if (rowEnd < 0)
                    break;
                ++read;
                DataSet->appendRecord();
                recordOpen = true;
                // Behind the 5 bytes of the row tag; its end tag has 6.
                qint64 fieldPos = rowStart + 5;
                while (fieldPos < rowEnd) {
                    const qint64 fieldStart = reader.findTag("<field", fieldPos, rowEnd);
                    if (fieldStart < 0)
                        break;
                    const qint64 fieldEnd = firstByte(d, '>', fieldStart, rowEnd);
                    if (fieldEnd < 0)
                        break;
                    // A third attribute is as wrong as three hundred.
                    AttributeSpan a[3];
                    // Asking for up to three tells exactly two from more. The first must be name,
                    // the second value or size.
                    if (reader.attributeSpans(fieldStart, fieldEnd, a, 3) != 2)
                        throw XmlDatasetError(QStringLiteral("Insufficient number of parameters"));
                    fieldPos = fieldEnd + 1;
                    const bool named = reader.bytesAre(a[0].name, a[0].nameEnd, "name");
                    // Lets name be a reference in both cases. When the first attribute is not
                    // name, the chain below ends in its raising branch.
                    static const QString unnamed;
                    const QString &name
                        = named ? names.name(d + a[0].value, a[0].valueEnd - a[0].value) : unnamed;
                    if (named && reader.bytesAre(a[1].name, a[1].nameEnd, "value")) {
                        DataSet->setFieldText(
                            name, values.text(d + a[1].value, a[1].valueEnd - a[1].value));
                    } else if (named && reader.bytesAre(a[1].name, a[1].nameEnd, "size")) {
                        // The size counts decoded bytes: a negative one stands for null, 0 for an
                        // empty text, and a positive n for n bytes in base64 inside a CDATA
                        // section.
                        const int n
                            = toInteger(values.text(d + a[1].value, a[1].valueEnd - a[1].value));
                        if (n < 0) {
                            DataSet->setFieldNull(name);
                        } else if (n == 0) {
                            DataSet->setFieldText(name, QString(QLatin1String("")));
                        } else {
                            // fieldEnd lies before rowEnd here, so the window is not empty and
                            // Search does not raise.
                            const qint64 close
                                = seek.Search(QByteArrayLiteral("</field>"), fieldEnd, rowEnd);
                            QByteArray bytes;
                            if (close > fieldEnd) {
                                const auto cdata = reader.find(QByteArrayLiteral("<![CDATA["),
                                                               QByteArrayLiteral("]]>"),
                                                               fieldEnd,
                                                               close);
                                if (cdata) {
                                    // Skips the 9 bytes of the CDATA opening, whose letters would
                                    // otherwise be decoded as base64.
                                    const qint64 from = cdata->start + 9;
                                    bytes = decodeBase64(seek.data() + from, cdata->end - from);
                                }
                                // Behind the 8 bytes of the end tag, so that the next look for a
                                // field does not pass over the base64 text again.
                                fieldPos = close + 8;
                            }
                            // Also catches a missing end tag or CDATA section, since bytes is then
                            // empty while n is above 0.
                            if (bytes.size() != n)
                                throw XmlDatasetError(QStringLiteral("Unexpected CDATA Size"));
                            DataSet->setFieldBytes(name, bytes);
                        }
                    } else {
                        throw XmlDatasetError(QStringLiteral("Unexpected parameter(s)"));
                    }
                }
                DataSet->postRecord();
                recordOpen = false;
                ++posted;
                pos = rowEnd + 6;
            }
            if (RecordCount > 0 && read != RecordCount)
                throw XmlDatasetError(QStringLiteral("Insufficient Record Count Received"));
        }
    } catch (const Stop &stop) {
        // A Stop and an error end alike: the text becomes the reason, and the rows posted before
        // stay counted.
        m_stopReason = stop.reason;
    } catch (const XmlDatasetError &e) {
        m_stopReason = e.message();
    } catch (const DbError &e) {
        m_stopReason = e.message();
    } catch (const std::exception &e) {
        m_stopReason = QString::fromLocal8Bit(e.what());
    }
    // A record was appended but not posted when the exception came. It is cancelled, and a failure
    // in doing so is swallowed, so that the first reason is the one reported.
    if (recordOpen) {
        try {
            DataSet->cancelRecord();
        } catch (...) {
        }
    }
    // Asked last, to cover the whole load. The rows came from the copy and so belong to one state
    // of the file; the message says that the file itself has moved on. An earlier reason is kept
    // behind it.
    if (seek.changed()) {
        const QString changed = QStringLiteral("The file changed while it was read: the rows "
                                               "read are those it held when the import began");
        m_stopReason
            = m_stopReason.isEmpty() ? changed : changed + QStringLiteral(". ") + m_stopReason;
    }
    return posted;
}
