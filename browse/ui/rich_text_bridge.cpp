/*
 * Converts formatted text both ways between a QTextDocument and the RTF codec's paragraphs and
 * runs. fillTextDocument writes through a cursor, one block per paragraph and one insertion per
 * run; toRtfDocument walks the blocks and their fragments and may split a block into several
 * paragraphs.
 */
#include "browse/ui/rich_text_bridge.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

void fillTextDocument(QTextDocument &target, const RtfDocument &source)
{
    target.clear();
    QTextCursor cursor(&target);
    cursor.beginEditBlock();
    for (qsizetype i = 0; i < source.paragraphs.size(); ++i) {
        // A cleared document already holds one empty block, which takes the first paragraph. The
        // fresh formats keep the previous paragraph's formatting from carrying over.
        if (i > 0)
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        for (const RtfRun &run : source.paragraphs.at(i).runs) {
            const RtfCharFormat &f = run.format;
            QTextCharFormat format;
            if (f.bold)
                format.setFontWeight(QFont::Bold);
            if (f.italic)
                format.setFontItalic(true);
            if (f.underline)
                format.setFontUnderline(true);
            if (!f.fontName.isEmpty())
                format.setFontFamilies({f.fontName});
            // Sizes are in half points: 21 becomes 10.5 pt, and 0 means not set.
            if (f.halfPoints > 0)
                format.setFontPointSize(f.halfPoints / 2.0);
            // The colour carries no alpha, so full opacity is added: 0x0000FF becomes 0xFF0000FF.
            if (f.hasColor)
                format.setForeground(QColor::fromRgb(QRgb(0xFF000000u | f.color)));
            cursor.insertText(run.text, format);
        }
    }
    cursor.endEditBlock();
}

RtfDocument toRtfDocument(const QTextDocument &source)
{
    RtfDocument doc;
    for (QTextBlock block = source.begin(); block.isValid(); block = block.next()) {
        RtfParagraph paragraph;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            RtfCharFormat f;
            // Heavier weights than Bold also count as bold; DemiBold does not.
            f.bold = format.fontWeight() >= QFont::Bold;
            f.italic = format.fontItalic();
            f.underline = format.fontUnderline();
            if (format.hasProperty(QTextFormat::FontFamilies)) {
                const QStringList families = format.fontFamilies().toStringList();
                if (!families.isEmpty())
                    f.fontName = families.constFirst();
            }
            // Rounds to the nearest half point: 10.3 pt gives 20.6 and is stored as 21.
            if (format.hasProperty(QTextFormat::FontPointSize))
                f.halfPoints = int(std::lround(format.fontPointSize() * 2));
            if (format.hasProperty(QTextFormat::ForegroundBrush)
                && format.foreground().style() != Qt::NoBrush) {
                f.hasColor = true;
                f.color = format.foreground().color().rgb() & 0xFFFFFFu;
            }
            // The view's line separators (Shift+Enter) are paragraph breaks in RTF.
            const QStringList parts = fragment.text().split(QChar(0x2028));
            // "a", separator, "b" gives two parts: "a" ends the current paragraph, and "b" starts
            // a new one with the same format.
            for (qsizetype i = 0; i < parts.size(); ++i) {
                if (i > 0) {
                    doc.paragraphs.append(paragraph);
                    paragraph = RtfParagraph();
                }
                paragraph.append(parts.at(i), f);
            }
        }
        // Runs for blocks without fragments too, so blank lines survive.
        doc.paragraphs.append(paragraph);
    }
    return doc;
}
