/*
 * Turns RTF bytes into paragraphs of formatted runs, and splits plain text into the same
 * structure. Reader makes one pass: read() takes braces and text bytes, controlWord() and
 * controlSymbol() take what follows a backslash, and word_() hands a word to the font table, the
 * colour table or the text formatting. Formatting lives on a stack that is copied when a group
 * opens and popped when it closes. Font and colour numbers are looked up as text is read, so the
 * tables have to come before the text that uses them.
 */
#include "browse/rtf_document.h"

#include <QStringDecoder>

#include <map>
#include <memory>
#include <optional>
#include <vector>

QString RtfParagraph::text() const
{
    QString out;
    for (const RtfRun &run : runs)
        out += run.text;
    return out;
}

void RtfParagraph::append(const QString &text, const RtfCharFormat &format)
{
    // An empty piece adds no run, so a blank line is a paragraph without runs.
    if (text.isEmpty())
        return;
    if (!runs.isEmpty() && runs.last().format == format)
        runs.last().text += text;
    else
        runs.append(RtfRun{text, format});
}

QString RtfDocument::plainText() const
{
    QString out;
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        if (i > 0)
            out += u'\n';
        out += paragraphs.at(i).text();
    }
    return out;
}

bool looksLikeRtf(const QByteArray &bytes)
{
    // Only the very first bytes count: a space or a byte order mark before the brace makes this
    // false.
    return bytes.startsWith("{\\rtf");
}

RtfDocument plainTextDocument(const QString &text)
{
    RtfDocument doc;
    RtfParagraph paragraph;
    const qsizetype size = text.size();
    qsizetype start = 0;
    // The loop runs one step past the end so that the last piece is added too. "a\r\nb\n" gives
    // "a", "b" and an empty paragraph, and an empty text gives one empty paragraph.
    for (qsizetype i = 0; i <= size; ++i) {
        if (i < size && text.at(i) != u'\r' && text.at(i) != u'\n')
            continue;
        RtfParagraph p;
        p.append(text.mid(start, i - start), RtfCharFormat());
        doc.paragraphs.append(p);
        // CR LF counts as one break; without this step the LF would add an empty paragraph.
        if (i + 1 < size && text.at(i) == u'\r' && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    return doc;
}

namespace {

enum class Destination { Text, FontTable, ColorTable, Skip };

// Copied whole when a group opens, so the group starts with the formatting around it and its own
// changes end at its closing brace.
struct GroupState
{
    Destination destination = Destination::Text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int font = -1; // -1: no \f given
    int halfPoints = 0;
    int color = 0; // 0: automatic
    int unicodeSkip = 1;
};

struct FontEntry
{
    QString name;
    int codePage = 0; // 0: the document's
};

// 0 means that the charset decides nothing, and currentCodePage() goes on to its next choice.
// Charset 204 gives 1251, for which codePageName() then makes "windows-1251".
int codePageOfCharset(int charset)
{
    switch (charset) {
    case 128:
        return 932;
    case 129:
        return 949;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    case 255:
        return 437;
    default:
        return 0;
    }
}

// A number outside the list becomes a windows- name without a check; decoderFor() handles the
// names that have no decoder.
QByteArray codePageName(int codePage)
{
    switch (codePage) {
    case 437:
        return "IBM437";
    case 850:
        return "IBM850";
    case 932:
        return "windows-932";
    case 936:
        return "GBK";
    case 949:
        return "windows-949";
    case 950:
        return "Big5";
    case 10000:
        return "macintosh";
    case 65001:
        return "UTF-8";
    default:
        return "windows-" + QByteArray::number(codePage);
    }
}

// Words whose group holds no text of the document.
bool isSkippedDestination(const QByteArray &word)
{
    // Matched exactly, with case. "fldinst" is dropped but a field's result is not, so a hyperlink
    // shows its visible text and not its instruction.
    static const char *const words[] = {"stylesheet",
                                        "info",
                                        "pict",
                                        "object",
                                        "header",
                                        "headerl",
                                        "headerr",
                                        "headerf",
                                        "footer",
                                        "footerl",
                                        "footerr",
                                        "footerf",
                                        "footnote",
                                        "annotation",
                                        "fldinst",
                                        "listtable",
                                        "listoverridetable",
                                        "revtbl",
                                        "filetbl",
                                        "rsidtbl",
                                        "themedata",
                                        "colorschememapping",
                                        "latentstyles",
                                        "datastore",
                                        "xmlnstbl",
                                        "mmathPr",
                                        "generator",
                                        "nonshppict",
                                        "xe",
                                        "tc",
                                        "txe",
                                        "rxe",
                                        "pgdsctbl",
                                        "atnid",
                                        "atnauthor"};
    for (const char *w : words) {
        if (word == w)
            return true;
    }
    return false;
}

// Good for one read() call, which moves the document out. The bytes are not copied: the caller's
// array must outlive the object.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes)
        : m_data(bytes.constData())
        , m_size(bytes.size())
    {}

    RtfDocument read()
    {
        // A base state below the document's own group, so that state() also works for text outside
        // braces.
        m_stack.push_back(GroupState());
        bool started = false;
        while (m_pos < m_size) {
            const char c = m_data[m_pos++];
            if (c == '{') {
                // The waiting bytes belong to the group before the brace, so they are decoded with
                // its font and format before the stack changes.
                flushBytes();
                m_formatDirty = true;
                m_pendingSkip = 0;
                if (m_skipDepth > 0) {
                    // Inside a dropped group braces are only counted, and no state is pushed for
                    // them.
                    ++m_skipDepth;
                } else {
                    m_stack.push_back(m_stack.back());
                    started = true;
                }
            } else if (c == '}') {
                flushBytes();
                m_formatDirty = true;
                m_pendingSkip = 0;
                if (m_skipDepth > 0) {
                    // The state of the dropped group was already popped by skipGroup(), so at 0
                    // the enclosing group is current again and nothing more may be popped.
                    --m_skipDepth;
                    continue;
                }
                // Keeps the name of a font entry that its brace ends without a semicolon.
                if (state().destination == Destination::FontTable)
                    endFontName();
                m_stack.pop_back();
                // The document's own group closed: what follows is not part of it.
                if (m_stack.size() <= 1 && started)
                    break;
                // A closing brace before the first group removed the base state; a fresh one keeps
                // state() valid.
                if (m_stack.empty())
                    m_stack.push_back(GroupState());
            } else if (c == '\\') {
                controlWord();
            } else if (c == '\r' || c == '\n') {
                // Line breaks in the source are not text. They don't flush m_bytes either, so a
                // double-byte character may be split over two lines.
                continue;
            } else if (m_skipDepth == 0) {
                textByte(uchar(c));
            }
        }
        // Bytes at the very end of the input still have to reach the last paragraph before it is
        // moved out.
        flushBytes();
        // The last paragraph, also when the input ends inside a table or a skipped group.
        m_doc.paragraphs.append(std::move(m_paragraph));
        return std::move(m_doc);
    }

private:
    GroupState &state() { return m_stack.back(); }

    void controlWord()
    {
        m_formatDirty = true;
        if (m_pos >= m_size)
            return;
        const char c = m_data[m_pos];
        if (!isAlpha(c)) {
            ++m_pos;
            controlSymbol(c);
            return;
        }
        // From "\fs24 Hi" this takes the word "fs" and the value 24, and leaves "Hi" as text.
        const qsizetype start = m_pos;
        while (m_pos < m_size && isAlpha(m_data[m_pos]))
            ++m_pos;
        const QByteArray word(m_data + start, m_pos - start);
        bool hasParam = false;
        bool negative = false;
        long long param = 0;
        // A minus belongs to the word only when a digit follows; otherwise it stays in the input
        // as text.
        if (m_pos < m_size && m_data[m_pos] == '-' && m_pos + 1 < m_size
            && isDigit(m_data[m_pos + 1])) {
            negative = true;
            ++m_pos;
        }
        while (m_pos < m_size && isDigit(m_data[m_pos])) {
            hasParam = true;
            // Further digits are read but no longer added, so param stays within ten digits and
            // can't overflow before it is clamped to the range of int.
            if (param < 1000000000LL)
                param = param * 10 + (m_data[m_pos] - '0');
            ++m_pos;
        }
        // One space ends the word and is swallowed; a second one is text.
        if (m_pos < m_size && m_data[m_pos] == ' ')
            ++m_pos;
        const int value = int(std::clamp(negative ? -param : param, -2147483648LL, 2147483647LL));
        if (word == "bin") {
            // Binary data: skipped whatever the destination.
            flushBytes();
            // The count comes from the input, so it is held between 0 and the bytes that are left.
            m_pos += std::min<long long>(std::max(0, value), m_size - m_pos);
            return;
        }
        // Tested only after \bin: raw bytes in a dropped group may hold braces, which would upset
        // the count in m_skipDepth.
        if (m_skipDepth > 0)
            return;
        word_(word, hasParam, value);
    }

    void controlSymbol(char c)
    {
        if (c == '\'') {
            // \'e9 gives 14 * 16 + 9 = 233. Without two hex digits only the \' is dropped, and
            // what follows is read as ordinary input.
            if (m_pos + 2 <= m_size) {
                const int hi = hexValue(m_data[m_pos]);
                const int lo = hexValue(m_data[m_pos + 1]);
                if (hi >= 0 && lo >= 0) {
                    m_pos += 2;
                    if (m_skipDepth == 0)
                        textByte(uchar(hi * 16 + lo), true);
                    return;
                }
            }
            return;
        }
        if (m_skipDepth > 0)
            return;
        switch (c) {
        case '\\':
        case '{':
        case '}':
            textByte(uchar(c));
            return;
        case '*':
            // An optional destination: nothing this reader understands.
            flushBytes();
            skipGroup();
            return;
        case '~':
            textChar(u'\u00A0');
            return;
        case '_':
            textChar(u'\u2011');
            return;
        // A backslash at the end of a line means \par. After CR LF the LF is left for read(),
        // which ignores it, so there is only one break.
        case '\r':
        case '\n':
            word_("par", false, 0);
            return;
        default:
            // Other symbols give no text, but each still uses up one fallback character.
            if (m_pendingSkip > 0)
                --m_pendingSkip;
            return;
        }
    }

    void skipGroup()
    {
        if (m_stack.size() <= 1)
            return; // no group to leave: ignore
        // The group's state goes now and not at its closing brace; from here on read() only counts
        // braces, starting with this group as 1.
        m_stack.pop_back();
        m_skipDepth = 1;
    }

    void word_(const QByteArray &word, bool hasParam, int value)
    {
        GroupState &s = state();
        // A whole control word counts as one fallback character and has no effect.
        if (m_pendingSkip > 0) {
            --m_pendingSkip;
            return;
        }
        // The word may change the font and with it the code page, so bytes read before it are
        // decoded first.
        flushBytes();
        if (word == "u") {
            textChar(value < -32768 || value > 65535 ? u'\uFFFD'
                                                     : char16_t(value < 0 ? value + 65536 : value));
            m_pendingSkip = s.unicodeSkip;
            return;
        }
        if (word == "fonttbl") {
            s.destination = Destination::FontTable;
            // No entry is open yet, so characters before the first \f are not taken as a name.
            m_font = -1;
        } else if (word == "colortbl") {
            s.destination = Destination::ColorTable;
            m_red = m_green = m_blue = -1;
        } else if (isSkippedDestination(word)) {
            // This pops the state that s refers to, so s must not be used after it.
            skipGroup();
        } else if (s.destination == Destination::FontTable) {
            fontTableWord(word, value);
        } else if (s.destination == Destination::ColorTable) {
            // Only the low byte of a channel is kept, so the shifts in endColor() can't run into
            // each other.
            if (word == "red")
                m_red = value & 255;
            else if (word == "green")
                m_green = value & 255;
            else if (word == "blue")
                m_blue = value & 255;
        } else {
            formatWord(word, hasParam, value);
        }
    }

    void fontTableWord(const QByteArray &word, int value)
    {
        if (word == "f") {
            // Entries may follow each other in one group; the name read so far belongs to the
            // previous font and must be stored before m_font changes.
            endFontName();
            m_font = value;
            m_fonts[value];
        } else if (word == "fcharset" && m_font >= 0) {
            m_fonts[m_font].codePage = codePageOfCharset(value);
        } else if (word == "cpg" && m_font >= 0) {
            // Replaces the code page from \fcharset when both are given in this order.
            m_fonts[m_font].codePage = value;
        }
    }

    void formatWord(const QByteArray &word, bool hasParam, int value)
    {
        GroupState &s = state();
        // \b and \b1 switch on, \b0 switches off.
        const bool on = !hasParam || value != 0;
        if (word == "par" || word == "line" || word == "sect" || word == "page") {
            endParagraph();
        } else if (word == "b") {
            s.bold = on;
        } else if (word == "i") {
            s.italic = on;
        } else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw"
                   || word == "ulth" || word == "uldash" || word == "ulwave") {
            s.underline = on;
        } else if (word == "ulnone") {
            s.underline = false;
        } else if (word == "plain") {
            s.bold = s.italic = s.underline = false;
            s.font = -1;
            s.halfPoints = 0;
            s.color = 0;
        } else if (word == "f") {
            s.font = value;
        } else if (word == "fs") {
            // \fs24 is 12 points; a size outside 1 to 3276 falls back to the default size.
            s.halfPoints = value > 0 && value <= 3276 ? value : 0;
        } else if (word == "cf") {
            s.color = value;
        } else if (word == "uc") {
            s.unicodeSkip = std::clamp(value, 0, 10);
        } else if (word == "ansicpg") {
            m_codePage = value;
        } else if (word == "tab" || word == "cell" || word == "nestcell") {
            textChar(u'\t');
        } else if (word == "row" || word == "nestrow") {
            // Each cell ends with a tab, so a row of "a" and "b" has become "a", tab, "b", tab.
            // The last tab separates nothing and is removed, along with its run when that leaves
            // it empty, since runs are never kept without text.
            if (m_paragraph.text().endsWith(u'\t')) {
                RtfRun &last = m_paragraph.runs.last();
                last.text.chop(1);
                if (last.text.isEmpty())
                    m_paragraph.runs.removeLast();
            }
            endParagraph();
        } else if (word == "emdash") {
            textChar(u'\u2014');
        } else if (word == "endash") {
            textChar(u'\u2013');
        } else if (word == "bullet") {
            textChar(u'\u2022');
        } else if (word == "lquote") {
            textChar(u'\u2018');
        } else if (word == "rquote") {
            textChar(u'\u2019');
        } else if (word == "ldblquote") {
            textChar(u'\u201C');
        } else if (word == "rdblquote") {
            textChar(u'\u201D');
        } else if (word == "emspace" || word == "enspace" || word == "qmspace") {
            textChar(u' ');
        }
    }

    void textByte(uchar byte, bool escaped = false)
    {
        if (m_pendingSkip > 0) {
            --m_pendingSkip;
            return;
        }
        const Destination d = state().destination;
        // Colour values arrive as control words; of the plain characters only the semicolon that
        // ends an entry matters.
        if (d == Destination::ColorTable) {
            if (byte == ';')
                endColor();
            return;
        }
        // The semicolon ends the font's name; waiting bytes are part of that name and are decoded
        // before it is stored.
        if (d == Destination::FontTable && byte == ';') {
            flushBytes();
            endFontName();
            return;
        }
        // Escaped bytes may be the second half of a double-byte character.
        if (byte >= 0x80 || escaped) {
            m_bytes.append(char(byte));
            return;
        }
        // Keeps the order: the collected bytes stand before this character.
        flushBytes();
        textChar(char16_t(byte));
    }

    void textChar(char16_t c)
    {
        GroupState &s = state();
        if (s.destination == Destination::FontTable) {
            // In the font table characters build the name and never reach the document.
            if (m_font >= 0)
                m_fontName += QChar(c);
            return;
        }
        if (s.destination != Destination::Text)
            return;
        // The format is built again only after it was marked as changed, which saves a font lookup
        // and a string copy for each character.
        if (m_formatDirty) {
            m_format = currentFormat();
            m_formatDirty = false;
        }
        // Compares formats and not groups, so text in neighbouring groups of equal format ends up
        // in one run.
        if (!m_paragraph.runs.isEmpty() && m_paragraph.runs.last().format == m_format)
            m_paragraph.runs.last().text.append(QChar(c));
        else
            m_paragraph.runs.append(RtfRun{QString(QChar(c)), m_format});
    }

    RtfCharFormat currentFormat()
    {
        const GroupState &s = state();
        RtfCharFormat f;
        f.bold = s.bold;
        f.italic = s.italic;
        f.underline = s.underline;
        if (s.font >= 0) {
            // find() and not [], so that text naming an undefined font adds no entry; it gets the
            // default font.
            const auto it = m_fonts.find(s.font);
            if (it != m_fonts.end())
                f.fontName = it->second.name;
        }
        f.halfPoints = s.halfPoints;
        // The number comes from the input and may lie outside the table; such a colour, and an
        // entry without a value, count as automatic.
        if (s.color > 0 && s.color < int(m_colors.size()) && m_colors[s.color]) {
            f.hasColor = true;
            f.color = *m_colors[s.color];
        }
        return f;
    }

    int currentCodePage()
    {
        const GroupState &s = state();
        // A font name is written in the charset of its own entry, not in that of the surrounding
        // text.
        if (s.destination == Destination::FontTable && m_font >= 0) {
            const int cp = m_fonts[m_font].codePage;
            if (cp > 0)
                return cp;
        }
        if (s.font >= 0) {
            const auto it = m_fonts.find(s.font);
            if (it != m_fonts.end() && it->second.codePage > 0)
                return it->second.codePage;
        }
        return m_codePage > 0 ? m_codePage : 1252;
    }

    // Bytes of a code page are decoded together, so that double-byte characters join.
    void flushBytes()
    {
        if (m_bytes.isEmpty())
            return;
        // Taken out of m_bytes before decoding, so the next bytes start a new sequence.
        const QByteArray bytes = std::move(m_bytes);
        m_bytes.clear();
        QStringDecoder &decoder = decoderFor(currentCodePage());
        const QString text = decoder.decode(bytes);
        // A lead byte without its second half must not join the next sequence. In code page 932,
        // \'82\'a0 is one character only because both bytes reach a single decode() call.
        decoder.resetState();
        for (const QChar c : text)
            textChar(c.unicode());
    }

    QStringDecoder &decoderFor(int codePage)
    {
        // One decoder is made for each code page and kept, since texts with many short byte
        // sequences come here often.
        auto &slot = m_decoders[codePage];
        if (!slot) {
            slot = std::make_unique<QStringDecoder>(codePageName(codePage).constData());
            // Some code pages have no decoder on a given system, and the number may be nonsense.
            // Latin-1 is built into Qt, so the last step gives a usable decoder.
            if (!slot->isValid())
                slot = std::make_unique<QStringDecoder>("windows-1252");
            if (!slot->isValid())
                slot = std::make_unique<QStringDecoder>(QStringConverter::Latin1);
        }
        return *slot;
    }

    void endParagraph()
    {
        if (state().destination != Destination::Text)
            return;
        // Empty paragraphs are kept: two \par in a row make a blank line.
        m_doc.paragraphs.append(std::move(m_paragraph));
        m_paragraph = RtfParagraph();
    }

    void endFontName()
    {
        // An empty name stores nothing. The brace after "Arial;" comes here a second time and must
        // not wipe the name already stored.
        if (m_font >= 0 && !m_fontName.isEmpty())
            m_fonts[m_font].name = m_fontName.trimmed();
        m_fontName.clear();
    }

    // Adds one entry per semicolon, so positions match the \cf numbers. An entry without channels
    // is automatic; a missing channel counts as 0, so \red255 alone gives 0xFF0000.
    void endColor()
    {
        if (m_red < 0 && m_green < 0 && m_blue < 0)
            m_colors.push_back(std::nullopt);
        else
            m_colors.push_back(quint32(std::max(m_red, 0) << 16 | std::max(m_green, 0) << 8
                                       | std::max(m_blue, 0)));
        m_red = m_green = m_blue = -1;
    }

    static bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    const char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
    // The last element is the current group; dropped groups have none.
    std::vector<GroupState> m_stack;
    int m_skipDepth = 0;   // > 0: inside a group whose content is dropped
    int m_pendingSkip = 0; // fallback characters still to drop after \uN
    // From \ansicpg; while it is 0, currentCodePage() ends at 1252.
    int m_codePage = 0;
    RtfCharFormat m_format; // of the current group, while m_formatDirty is false
    bool m_formatDirty = true;
    QByteArray m_bytes; // \'hh bytes not yet decoded
    RtfParagraph m_paragraph;
    RtfDocument m_doc;
    // A map, because font numbers come from the input and can be large with wide gaps.
    std::map<int, FontEntry> m_fonts;
    // The font table entry being read, not the font of the text, which is in GroupState.
    int m_font = -1;
    QString m_fontName;
    std::vector<std::optional<quint32>> m_colors;
    // -1 marks a channel not given, which differs from a given 0.
    int m_red = -1;
    int m_green = -1;
    int m_blue = -1;
    std::map<int, std::unique_ptr<QStringDecoder>> m_decoders;
};

} // namespace

RtfDocument readRtf(const QByteArray &bytes)
{
    return Reader(bytes).read();
}
