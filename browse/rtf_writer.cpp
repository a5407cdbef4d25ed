/*
 * Writes a document as ASCII-only RTF. A first pass over the runs collects fonts and colours in
 * order of first use, because both tables stand before the text; the second pass writes the
 * paragraphs and refers to table entries by position. Names and text both go through
 * appendEscaped().
 */
#include "browse/rtf_document.h"

#include <QStringList>

#include <vector>

namespace {

void appendEscaped(QByteArray &out, const QString &text)
{
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == u'\\' || c == u'{' || c == u'}') {
            out.append('\\');
            out.append(char(c));
        } else if (c == u'\t') {
            // The space ends the control word; without it the next letters would become part of
            // its name.
            out.append("\\tab ");
        } else if (c == u'\u2028' || c == u'\n') {
            // readRtf() treats \line like \par, so such a break comes back as a new paragraph.
            out.append("\\line ");
        } else if (c >= 0x20 && c < 0x7F) {
            // The remaining control characters below 0x20, and 0x7F, match no branch and are
            // dropped.
            out.append(char(c));
        } else if (c >= 0x80) {
            // Signed 16 bits, as readers expect; a surrogate pair is two of them.
            out.append("\\u");
            out.append(QByteArray::number(int(qint16(c))));
            out.append('?');
        }
    }
}

} // namespace

QByteArray writeRtf(const RtfDocument &document)
{
    QStringList fonts;
    std::vector<quint32> colors;
    for (const RtfParagraph &p : document.paragraphs) {
        for (const RtfRun &run : p.runs) {
            const QString &font = run.format.fontName;
            if (!font.isEmpty() && !fonts.contains(font))
                fonts.append(font);
            if (run.format.hasColor
                && std::find(colors.begin(), colors.end(), run.format.color) == colors.end())
                colors.push_back(run.format.color);
        }
    }

    QByteArray out("{\\rtf1\\ansi\\ansicpg1252\\uc1");
    if (!fonts.isEmpty()) {
        out.append("\\deff0{\\fonttbl");
        for (qsizetype i = 0; i < fonts.size(); ++i) {
            out.append("{\\f" + QByteArray::number(i) + "\\fnil\\fcharset0 ");
            // A semicolon ends the name in the table, so it can't be part of it. The position
            // stays valid, as the text below looks up the unchanged name.
            appendEscaped(out, QString(fonts.at(i)).remove(u';'));
            out.append(";}");
        }
        out.append('}');
    }
    if (!colors.empty()) {
        // The leading semicolon makes entry 0, the automatic colour.
        out.append("{\\colortbl;");
        for (const quint32 c : colors) {
            out.append("\\red" + QByteArray::number((c >> 16) & 255) + "\\green"
                       + QByteArray::number((c >> 8) & 255) + "\\blue" + QByteArray::number(c & 255)
                       + ';');
        }
        out.append('}');
    }
    out.append("\r\n");
    for (qsizetype i = 0; i < document.paragraphs.size(); ++i) {
        // \par separates paragraphs and doesn't end the last one; otherwise readRtf() would return
        // an extra empty paragraph.
        if (i > 0)
            out.append("\\par\r\n");
        out.append("\\pard\\plain ");
        for (const RtfRun &run : document.paragraphs.at(i).runs) {
            const RtfCharFormat &f = run.format;
            QByteArray words;
            if (!f.fontName.isEmpty())
                words.append("\\f" + QByteArray::number(fonts.indexOf(f.fontName)));
            if (f.halfPoints > 0)
                words.append("\\fs" + QByteArray::number(f.halfPoints));
            if (f.bold)
                words.append("\\b");
            if (f.italic)
                words.append("\\i");
            if (f.underline)
                words.append("\\ul");
            if (f.hasColor) {
                const auto at = std::find(colors.begin(), colors.end(), f.color) - colors.begin();
                // Shifted by one for the automatic entry: the first colour collected is \cf1.
                words.append("\\cf" + QByteArray::number(qsizetype(at) + 1));
            }
            if (words.isEmpty()) {
                appendEscaped(out, run.text);
            } else {
                // The braces keep the format to this run, so the next one needs no words to switch
                // it off.
                out.append('{' + words + ' ');
                appendEscaped(out, run.text);
                out.append('}');
            }
        }
    }
    out.append("}\r\n");
    return out;
}
