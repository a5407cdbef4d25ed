#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What the rich-text view keeps of a document: paragraphs of runs of text with a character
// format. Everything else in RTF (styles, pictures, page setup) is dropped when read.
struct RtfCharFormat
{
    bool bold = false;
    bool italic = false;
    bool underline = false;
    QString fontName;   // empty: the editor's default font
    int halfPoints = 0; // font size in half points; 0: the default size
    bool hasColor = false;
    quint32 color = 0; // 0xRRGGBB when hasColor

    bool operator==(const RtfCharFormat &) const = default;
};

struct RtfRun
{
    QString text; // no paragraph breaks; tabs stay
    RtfCharFormat format;

    bool operator==(const RtfRun &) const = default;
};

struct RtfParagraph
{
    QList<RtfRun> runs;

    QString text() const;
    // Appends text, joining it to the last run when the format is the same.
    void append(const QString &text, const RtfCharFormat &format);
    bool operator==(const RtfParagraph &) const = default;
};

struct RtfDocument
{
    QList<RtfParagraph> paragraphs;

    // The paragraphs' texts joined by LF.
    QString plainText() const;
    bool operator==(const RtfDocument &) const = default;
};

// True when the bytes begin with "{\rtf".
bool looksLikeRtf(const QByteArray &bytes);
// Reads RTF leniently: unknown control words are ignored, an unclosed group ends with the
// input, braces after the document's last one are ignored. Never fails; memory and time grow
// linearly with the input. \'hh bytes are read in the code page of the current font's
// character set, else of \ansicpg, else Windows-1252. Table cells are separated by tabs,
// rows end their paragraph.
RtfDocument readRtf(const QByteArray &bytes);
// A document of unformatted paragraphs, split at CR LF, LF or CR.
RtfDocument plainTextDocument(const QString &text);
// RTF 1 with a font and a colour table; characters outside ASCII as \uN with a "?" fallback.
QByteArray writeRtf(const RtfDocument &document);
