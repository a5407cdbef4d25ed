/*
 * Checks how blob values are recognised, decoded and written back as text, hex bytes, pictures and
 * rich text. Many tests make a round trip: a value is decoded, compared with known contents,
 * encoded and read again. Inputs are partly built in memory by the helpers here and partly read
 * from data files under WELKOR_TEST_DIR. Damaged or oversized pictures must end in a PictureError
 * or a refusal text, while damaged rich text still yields what can be read.
 */
#include "browse/blob_text.h"
#include "browse/eps_preview.h"
#include "browse/hex_document.h"
#include "browse/pcx_decoder.h"
#include "browse/picture/blob_picture.h"
#include "browse/raster_image.h"
#include "browse/rtf_document.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>

#include <gtest/gtest.h>

namespace {

// EXPECT is used because ASSERT cannot leave a function that returns a value. If the file does not
// open, the failure names it and the caller goes on with an empty array.
QByteArray testFile(const char *name)
{
    QFile file(QStringLiteral(WELKOR_TEST_DIR "/data/blob/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// ---- line breaks ----

TEST(BlobText, BreakFoundAtLoadIsWrittenBack)
{
    // saved stays null where the value must come back byte for byte; the mixed cases set it
    // because their breaks change.
    struct Case
    {
        QByteArray value;
        LineBreak lineBreak;
        QByteArray shown; // what the view holds
        QByteArray saved; // written back unchanged
    };
    // CR LF counts as one break, and it is also the result for a value without any break. The last
    // case gives its length because a leading NUL would otherwise end the literal.
    const Case cases[] = {
        {"line one\nline two\nxy", LineBreak::Lf, "line one\nline two\nxy", {}},
        {"a\r\nb\r\n", LineBreak::CrLf, "a\nb\n", {}},
        {"a\rb\rc", LineBreak::Cr, "a\nb\nc", {}},
        {"ends with a break\n", LineBreak::Lf, "ends with a break\n", {}},
        {"\r", LineBreak::Cr, "\n", {}},
        {"no break at all", LineBreak::CrLf, "no break at all", {}},
        {"", LineBreak::CrLf, "", {}},
        // Mixed breaks are all written as CR LF.
        {"a\nb\r\nc\rd", LineBreak::CrLf, "a\nb\nc\nd", "a\r\nb\r\nc\r\nd"},
        {"a\nb\rc", LineBreak::CrLf, "a\nb\nc", "a\r\nb\r\nc"},
        // Bytes that are no text pass through.
        {QByteArray("\0\xff\n\x80", 4), LineBreak::Lf, QByteArray("\0\xff\n\x80", 4), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        const BlobText text = loadBlobText(c.value);
        EXPECT_EQ(text.lineBreak, c.lineBreak);
        EXPECT_EQ(text.text, c.shown);
        EXPECT_EQ(saveBlobText(text.text, text.lineBreak), c.saved.isNull() ? c.value : c.saved);
    }
    // The 20-byte file with LF breaks stays 20 bytes with LF breaks.
    const QByteArray twenty("first\nsecond\nthird\n");
    // The three lines take 6 + 7 + 6 = 19 bytes, and the x added below makes 20 with no break at
    // the end. Writing CR LF instead would give 23.
    ASSERT_EQ(twenty.size() + 1, 20);
    const QByteArray file = twenty + 'x';
    EXPECT_EQ(saveBlobText(loadBlobText(file).text, LineBreak::Lf), file);
    // A line typed in the view gets the value's break.
    EXPECT_EQ(saveBlobText("a\nnew\nb", LineBreak::CrLf), QByteArray("a\r\nnew\r\nb"));
}

// ---- hex ----

TEST(HexDocument, TypingOverBytesMarksThem)
{
    HexDocument doc;
    const QByteArray original("\x00\x41\x7f\xff", 4);
    doc.load(original);
    EXPECT_FALSE(doc.modified());
    EXPECT_EQ(doc.rowCount(), 1);
    // The flag picks the high half of the byte: 0x00 becomes 0xA0 here and 0xAB after the next
    // line. Digits are taken in either case.
    EXPECT_TRUE(doc.typeNibble(0, true, u'a'));
    EXPECT_TRUE(doc.typeNibble(0, false, u'B'));
    EXPECT_FALSE(doc.typeNibble(1, true, u'g'));
    EXPECT_FALSE(doc.typeNibble(4, true, u'1')); // past the end: the size never changes
    EXPECT_TRUE(doc.typeChar(3, u'z'));
    // U+20AC does not fit in one byte, so it is refused and byte 2 stays 0x7F.
    EXPECT_FALSE(doc.typeChar(2, QChar(0x20AC)));
    EXPECT_EQ(doc.bytes(), QByteArray("\xab\x41\x7fz", 4));
    EXPECT_EQ(original, QByteArray("\x00\x41\x7f\xff", 4)); // the loaded value is not touched
    EXPECT_TRUE(doc.modified());
    EXPECT_TRUE(doc.isChanged(0));
    EXPECT_FALSE(doc.isChanged(1));
    EXPECT_TRUE(doc.isChanged(3));
    EXPECT_EQ(doc.hexText(0, 4), QStringLiteral("AB 41 7F 7A"));
    EXPECT_EQ(doc.offsetText(16), QStringLiteral("0x00000010"));
    EXPECT_EQ(HexDocument::textChar(0x41), QChar(u'A'));
    EXPECT_EQ(HexDocument::textChar(0x09), QChar(u'.'));
    EXPECT_EQ(HexDocument::textChar(0xE9), QChar(0xE9)); // no code-page translation
    // This clears the marks on single bytes too, not just the overall flag.
    doc.setModified(false);
    EXPECT_FALSE(doc.isChanged(0));
    doc.load(QByteArray(33, 'x'));
    // 33 bytes in three rows fits 16 to a row, with one byte left for the last.
    EXPECT_EQ(doc.rowCount(), 3);
    EXPECT_FALSE(doc.modified());
}

// ---- pictures ----

QImage sampleImage()
{
    // Width and height differ, and blue and green sit in opposite corners on red, so a flip, a
    // transposed size or swapped red and blue channels changes something the tests compare.
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    image.setPixel(0, 0, qRgb(0, 0, 255));
    image.setPixel(3, 2, qRgb(0, 255, 0));
    return image;
}

QByteArray written(const QImage &image, const char *format)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format;
    return out;
}

// An EPS file with the binary header and a TIFF preview, as drawing programs write it.
QByteArray epsWithPreview(const QByteArray &tiff)
{
    // The PostScript part is 24 + 23 + 9 = 56 bytes long. It fills offsets 30 to 85, so the TIFF
    // starts at 86.
    const QByteArray ps("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 4 3\nshowpage\n");
    QByteArray out("\xC5\xD0\xD3\xC6", 4);
    const auto le32 = [&out](quint32 v) {
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 255));
    };
    // Six fields follow the 4-byte mark: offset and length of the PostScript, of a metafile (0 and
    // 0, so none) and of the TIFF. With the two closing bytes the header has 4 + 24 + 2 = 30
    // bytes.
    le32(30);
    le32(quint32(ps.size()));
    le32(0);
    le32(0);
    le32(quint32(30 + ps.size()));
    le32(quint32(tiff.size()));
    out.append("\xff\xff", 2);
    return out + ps + tiff;
}

// choosePicture() gets nothing but the bytes. A value that is no picture gives None with an empty
// refusal, which sets it apart from a picture that is recognised but turned down.
TEST(BlobPicture, FormatsAreTriedInOrder)
{
    const QImage image = sampleImage();
    struct Case
    {
        const char *name;
        QByteArray bytes;
        PictureFormat expected;
    };
    const Case cases[] = {
        {"bmp", written(image, "bmp"), PictureFormat::Bmp},
        {"jpeg", written(image, "jpeg"), PictureFormat::Jpeg},
        {"gif", testFile("tiny.gif"), PictureFormat::Gif},
        {"tiff", written(image, "tiff"), PictureFormat::Tiff},
        {"png", written(image, "png"), PictureFormat::Png},
        {"tga", testFile("tiny.tga"), PictureFormat::Tga},
        {"eps", epsWithPreview(written(image, "tiff")), PictureFormat::Eps},
        {"pcx 8 bit", testFile("tiny8.pcx"), PictureFormat::Pcx},
        {"pcx 24 bit", testFile("tiny24.pcx"), PictureFormat::Pcx},
        {"pcx mono", testFile("mono.pcx"), PictureFormat::Pcx},
        {"ico", written(image, "ico"), PictureFormat::Ico},
        {"plain text", "Hello, this is plain text.\r\nSecond line\r\n", PictureFormat::None},
        {"rtf", testFile("wordpad.rtf"), PictureFormat::None},
        {"empty", QByteArray(), PictureFormat::None},
        {"eps without preview", "%!PS-Adobe-3.0 EPSF-3.0\n", PictureFormat::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PictureChoice choice = choosePicture(c.bytes);
        EXPECT_EQ(choice.picture.format, c.expected);
        EXPECT_TRUE(choice.refusal.isEmpty());
        if (c.expected == PictureFormat::None) {
            EXPECT_TRUE(choice.picture.isNull());
            continue;
        }
        ASSERT_EQ(choice.picture.image.size(), QSize(4, 3));
        if (c.expected == PictureFormat::Jpeg)
            continue; // lossy
        // One bit per pixel cannot hold red, green and blue, so the mono file is checked for its
        // size only.
        if (QByteArray(c.name) != "pcx mono") {
            EXPECT_EQ(choice.picture.image.pixel(0, 0), qRgb(0, 0, 255));
            EXPECT_EQ(choice.picture.image.pixel(1, 1), qRgb(255, 0, 0));
            EXPECT_EQ(choice.picture.image.pixel(3, 2), qRgb(0, 255, 0));
        }
    }
}

// GIF, PNG and PCX pictures are stored as BMP, and an EPS as the TIFF of its preview; the others
// keep their format. Reading the stored bytes again shows what a later load would find.
TEST(BlobPicture, StoredInTheFormatOfItsPictureObject)
{
    const QImage image = sampleImage();
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QByteArray storedStart;
        PictureFormat rereadAs;
    };
    // Starts with a NUL carry a length. Without it the literal would be empty, and startsWith()
    // would accept any bytes.
    const Case cases[] = {
        {"gif", testFile("tiny.gif"), "BM", PictureFormat::Bmp},
        {"png", written(image, "png"), "BM", PictureFormat::Bmp},
        {"pcx", testFile("tiny24.pcx"), "BM", PictureFormat::Bmp},
        {"bmp", written(image, "bmp"), "BM", PictureFormat::Bmp},
        {"jpeg", written(image, "jpeg"), "\xff\xd8", PictureFormat::Jpeg},
        {"tga", testFile("tiny.tga"), QByteArray("\0\0\x02", 3), PictureFormat::Tga},
        {"tiff", written(image, "tiff"), "II*", PictureFormat::Tiff},
        {"eps", epsWithPreview(written(image, "tiff")), "II*", PictureFormat::Tiff},
        {"ico", written(image, "ico"), QByteArray("\0\0\x01\0", 4), PictureFormat::Ico},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PictureChoice choice = choosePicture(c.bytes);
        ASSERT_FALSE(choice.picture.isNull());
        const QByteArray stored = encodePicture(choice.picture);
        EXPECT_TRUE(stored.startsWith(c.storedStart));
        const PictureChoice again = choosePicture(stored);
        EXPECT_EQ(again.picture.format, c.rereadAs);
        EXPECT_EQ(again.picture.image.size(), QSize(4, 3));
        if (c.rereadAs != PictureFormat::Jpeg) {
            EXPECT_EQ(again.picture.image.pixel(3, 2), qRgb(0, 255, 0));
        }
    }
    EXPECT_THROW(encodePicture(BlobPicture()), PictureError); // never an empty value
    EXPECT_EQ(pictureFormatForSuffix(QStringLiteral("JPG")), PictureFormat::Jpeg);
    EXPECT_EQ(pictureFormatForSuffix(QStringLiteral("pcx")), PictureFormat::Pcx);
    EXPECT_EQ(pictureFormatForSuffix(QStringLiteral("txt")), PictureFormat::None);
    // The format named by the caller is binding: PNG bytes given as a metafile throw and are not
    // detected afresh.
    EXPECT_THROW(loadPicture(written(image, "png"), PictureFormat::Metafile), PictureError);
}

// The header holds the last column and row, so width and height are stored less one, low byte
// first: 4000 becomes 3999, hex 0F9F, written as 9F 0F. The first column and row stay 0, and so
// does the palette until a caller fills it.
QByteArray pcxHeader(int width, int height, int bits, int planes, int bytesPerLine)
{
    QByteArray h(128, '\0');
    h[0] = 0x0A;
    h[1] = 5;
    h[2] = 1;
    h[3] = char(bits);
    h[8] = char((width - 1) & 255);
    h[9] = char((width - 1) >> 8);
    h[10] = char((height - 1) & 255);
    h[11] = char((height - 1) >> 8);
    h[65] = char(planes);
    h[66] = char(bytesPerLine & 255);
    h[67] = char(bytesPerLine >> 8);
    return h;
}

TEST(BlobPicture, HostilePicturesAreRefusedQuickly)
{
    QElapsedTimer timer;
    timer.start();
    // A header claiming 65535 × 65535 pixels: refused before any pixel memory is taken.
    const QByteArray huge = pcxHeader(65535, 65535, 8, 1, 65535) + QByteArray(1000, '\xff');
    // Pixels for that size would take about 17 GB at four bytes each. tooLarge() tells this
    // refusal from other errors, and the message gives the claimed size.
    try {
        decodePcx(huge);
        FAIL() << "no error";
    } catch (const PictureError &e) {
        EXPECT_TRUE(e.tooLarge());
        EXPECT_TRUE(e.message().contains(QStringLiteral("65535 × 65535"))) << e.what();
    }
    // The same bytes do not throw here: the result is a null picture and a refusal text.
    const PictureChoice choice = choosePicture(huge);
    EXPECT_TRUE(choice.picture.isNull());
    EXPECT_TRUE(choice.refusal.contains(QStringLiteral("too large")));

    // Within the limit, but the data cannot fill the rows.
    EXPECT_THROW(decodePcx(pcxHeader(4000, 4000, 8, 1, 4000) + QByteArray(100, '\xc1')),
                 PictureError);
    // In the case above, c1 means one copy of the next byte, so 100 bytes give only 50 of the 4000
    // in the first row. The cut below leaves the 128-byte header and two bytes of data.
    const QByteArray pcx = testFile("tiny8.pcx");
    EXPECT_THROW(decodePcx(pcx.left(130)), PictureError);
    // Four pixels of 3 bits fit into 2 bytes per line and there is data enough for four rows, so
    // it is the depth that is refused.
    EXPECT_THROW(decodePcx(pcxHeader(4, 4, 3, 1, 2) + QByteArray(64, '\0')), PictureError);
    EXPECT_THROW(decodePcx(QByteArray()), PictureError);

    // A truncated PNG and truncated EPS previews: no crash, never a picture larger than its header.
    const QByteArray png = written(sampleImage(), "png");
    // The cuts leave the bare signature, a part of the chunk after the header chunk, half the
    // file, and all but the 12-byte end chunk. The last may still decode, so a picture of full
    // size is accepted as well as none.
    for (qsizetype cut : {qsizetype(8), qsizetype(40), png.size() / 2, png.size() - 12}) {
        const PictureChoice truncated = choosePicture(png.left(cut));
        EXPECT_TRUE(truncated.picture.isNull() || truncated.picture.image.size() == QSize(4, 3));
    }
    const QByteArray eps = epsWithPreview(written(sampleImage(), "tiff"));
    // With one byte missing, the preview's stated end lies past the end of the data.
    EXPECT_THROW(epsTiffPreview(eps.left(eps.size() - 1)), PictureError);
    EXPECT_EQ(epsTiffPreview(eps).left(3), QByteArray("II*"));
    EXPECT_LT(timer.elapsed(), 5000);
}

// Each plane gives one bit of the colour index. Byte 01 in planes 0 and 3 sets the bit of the
// rightmost pixel, so pixel 7 gets 1 + 8 = 9. In row 2, c4 repeats the next byte four times, once
// for each plane.
TEST(BlobPicture, PcxPlanesAndPalettes)
{
    // Two rows of 16-colour EGA (1 bit, 4 planes): index 9 then index 0, run-length coded.
    QByteArray pcx = pcxHeader(8, 2, 1, 4, 1);
    for (int i = 0; i < 16; ++i) { // palette: colour i = (i*16, 0, 255-i*16)
        pcx[16 + 3 * i] = char(i * 16);
        pcx[16 + 3 * i + 2] = char(255 - i * 16);
    }
    pcx += QByteArray("\x01\x00\x00\x01", 4); // row 1: the last pixel in planes 0 and 3
    pcx += QByteArray("\xc4\x00", 2);         // row 2: all planes clear
    const RasterImage image = decodePcx(pcx);
    ASSERT_EQ(image.width, 8);
    ASSERT_EQ(image.height, 2);
    // Colour 9 is (144, 0, 111), or FF90006F. Pixels are stored row by row, so entry 8 is the
    // first of row 2: colour 0, pure blue.
    EXPECT_EQ(image.pixels[7], 0xFF000000u | quint32(9 * 16) << 16 | quint32(255 - 9 * 16));
    EXPECT_EQ(image.pixels[8], 0xFF0000FFu);
}

// ---- rich text ----

RtfCharFormat format(bool bold,
                     bool italic,
                     bool underline,
                     const char *font = "",
                     int halfPoints = 0,
                     qint64 color = -1)
{
    // A negative colour means none is set, while 0 is an explicit black; hasColor keeps the two
    // apart. Sizes are in half points, so 28 is 14 pt.
    RtfCharFormat f;
    f.bold = bold;
    f.italic = italic;
    f.underline = underline;
    f.fontName = QString::fromUtf8(font);
    f.halfPoints = halfPoints;
    f.hasColor = color >= 0;
    f.color = color >= 0 ? quint32(color) : 0;
    return f;
}

RtfParagraph paragraph(std::initializer_list<RtfRun> runs)
{
    RtfParagraph p;
    for (const RtfRun &r : runs)
        p.runs.append(r);
    return p;
}

TEST(Rtf, WrittenDocumentsReadBackTheSame)
{
    const RtfCharFormat plain;
    // The samples hold what is easily lost in writing: spaces at the ends of runs, an empty
    // paragraph, black against no colour, braces and backslashes, surrogate pairs, and text
    // starting with digits, which could be taken for a control word's number.
    const RtfDocument documents[] = {
        {{paragraph({{QStringLiteral("Just text"), plain}})}},
        {{paragraph({{QStringLiteral("Bold "), format(true, false, false)},
                     {QStringLiteral("italic "), format(false, true, false)},
                     {QStringLiteral("under"), format(false, false, true)},
                     {QStringLiteral(" all"), format(true, true, true)}}),
          paragraph({}),
          paragraph({{QStringLiteral("after an empty paragraph"), plain}})}},
        {{paragraph({{QStringLiteral("Arial 14"), format(false, false, false, "Arial", 28)},
                     {QStringLiteral(" Courier New red"),
                      format(false, false, false, "Courier New", 20, 0xFF0000)},
                     {QStringLiteral(" blue"), format(true, false, false, "", 0, 0x0000FF)},
                     {QStringLiteral(" black"), format(false, false, false, "", 0, 0)}})}},
        {{paragraph({{QStringLiteral("Braces {} backslash \\ tab\there; semicolon"), plain}}),
          paragraph({{QStringLiteral("Café € Привет 日本語 😀 ß"),
                      format(false, true, false, "Times New Roman", 24)}}),
          paragraph({{QStringLiteral("12 digits after a word"), format(true, false, false)}})}},
        {{paragraph({{QStringLiteral("Font name with ünïcode"),
                      format(false, false, false, "Ünï Font")}})}},
    };
    for (const RtfDocument &doc : documents) {
        const QByteArray rtf = writeRtf(doc);
        SCOPED_TRACE(rtf.toStdString());
        EXPECT_TRUE(looksLikeRtf(rtf));
        for (const char c : rtf)
            ASSERT_TRUE(uchar(c) < 0x80); // 7-bit clean
        EXPECT_EQ(readRtf(rtf), doc);
        // Writing what was read must give the same bytes, so repeated saving does not change the
        // value.
        EXPECT_EQ(writeRtf(readRtf(rtf)), rtf);
    }
}

TEST(Rtf, PlainTextIsSavedAsRtf)
{
    // CR LF is one break, the braces and the backslash need escaping, and the two LFs in a row
    // leave an empty paragraph.
    const QString text = QStringLiteral("first line\r\n{second} line\\\n\nlast");
    const QByteArray rtf = writeRtf(plainTextDocument(text));
    EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
    EXPECT_EQ(readRtf(rtf).plainText(), QStringLiteral("first line\n{second} line\\\n\nlast"));
    EXPECT_FALSE(looksLikeRtf("plain text"));
    EXPECT_EQ(plainTextDocument(QString()).paragraphs.size(), 1);
}

// Byte escapes follow the current font's charset, or the document's code page where no font sets
// one. So b9 is ą under charset 238 and e1 is α under 161; closing the inner group brings the
// first font back, and the next b9 is ą again. Charset 128 takes two bytes for each of its
// characters here.
TEST(Rtf, EscapesAndCodePages)
{
    struct Case
    {
        QByteArray rtf;
        QString text;
    };
    // Unicode escapes hold signed 16-bit numbers: -10179 is D83D and -8704 is DE00, together one
    // emoji. The uc value says how many fallback characters to skip after each, and the end of a
    // group restores it. bin3 skips three raw bytes, so the braces among them do not count.
    const Case cases[] = {
        {"{\\rtf1\\ansi Caf\\'e9 \\'80}", QStringLiteral("Café €")},
        {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", QStringLiteral("При")},
        {"{\\rtf1{\\fonttbl{\\f1\\fcharset128 MS Mincho;}}\\f1 \\'93\\'fa\\'96\\'7b}",
         QStringLiteral("日本")},
        {"{\\rtf1{\\fonttbl{\\f0\\fcharset238 A;}{\\f1\\fcharset161 B;}}\\f0\\'b9{\\f1\\'e1}\\'b9}",
         QStringLiteral("ąαą")},
        {"{\\rtf1 \\u8364?\\u-10179?\\u-8704? x}", QStringLiteral("€😀 x")},
        {"{\\rtf1\\uc2 \\u8364\\'80\\'80 and {\\uc0\\u8364} \\'80}", QStringLiteral("€ and € €")},
        {"{\\rtf1 a\\~b\\_c\\-d\\emdash\\tab e\\line f}",
         QStringLiteral("a\u00a0b\u2011cd\u2014\te\nf")},
        {"{\\rtf1 keep {\\*\\unknown dropped {nested}} {\\info{\\title t}} {\\pict 0123}text}",
         QStringLiteral("keep   text")},
        {"{\\rtf1 a\\bin3 {}}b}", QStringLiteral("ab")},
        {"{\\rtf1 first\\par second}trailing}}} garbage", QStringLiteral("first\nsecond")},
        {"{\\rtf1 unclosed {\\b group", QStringLiteral("unclosed group")},
        {"{\\rtf1 {\\fonttbl{\\f0 Arial;}", QString()},
        {"{\\rtf1 {\\fonttbl{\\f0 Arial;}", QString()},
        {"{\\rtf1 \\trowd\\cellx100\\cellx200 a\\cell b\\cell\\row c\\cell d\\cell\\row}",
         QStringLiteral("a\tb\nc\td\n")},
        {"{\\rtf1 lone \\'zz and \\'4}", QStringLiteral("lone zz and 4")},
        {"{\\rtf1\\fs99999999999 big\\u99999999999? end\\", QStringLiteral("big\ufffd end")},
    };
    // Damaged input still gives text: open groups end with the data, whatever follows the
    // outermost group is ignored, a bad byte escape leaves its characters as text, and a Unicode
    // number out of range becomes U+FFFD.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rtf.toStdString());
        EXPECT_EQ(readRtf(c.rtf).plainText(), c.text);
    }
}

TEST(Rtf, WordProcessorDocuments)
{
    const RtfDocument pad = readRtf(testFile("wordpad.rtf"));
    EXPECT_EQ(pad.plainText(),
              QStringLiteral("Quarterly report\nPlain, bold, italic, underlined and red text.\n"
                             "Arial 14 pt\nCafé naïve € “quoted”\nПривет\n"));
    ASSERT_GE(pad.paragraphs.size(), 3);
    const RtfParagraph &styled = pad.paragraphs.at(1);
    // Five plain stretches around the bold, italic, underlined and red words make nine runs, which
    // puts the styled ones at 1, 3, 5 and 7.
    ASSERT_EQ(styled.runs.size(), 9);
    EXPECT_EQ(styled.runs.at(0).format, format(false, false, false, "Calibri", 22));
    EXPECT_EQ(styled.runs.at(1).text, QStringLiteral("bold"));
    EXPECT_TRUE(styled.runs.at(1).format.bold);
    EXPECT_TRUE(styled.runs.at(3).format.italic);
    EXPECT_TRUE(styled.runs.at(5).format.underline);
    EXPECT_EQ(styled.runs.at(7).text, QStringLiteral("red"));
    EXPECT_EQ(styled.runs.at(7).format, format(false, false, false, "Calibri", 22, 0xFF0000));
    EXPECT_EQ(pad.paragraphs.at(2).runs.at(0).format, format(false, false, false, "Arial", 28));

    const RtfDocument word = readRtf(testFile("word.rtf"));
    EXPECT_EQ(word.plainText(), QStringLiteral("Heading\nBlue link\nA1\tB1\nA2\tB2\nEnd…"));
    EXPECT_EQ(word.paragraphs.at(0).runs.at(0).format, format(true, false, false, "Calibri", 22));
    ASSERT_EQ(word.paragraphs.at(1).runs.size(), 2);
    EXPECT_EQ(word.paragraphs.at(1).runs.at(1).format,
              format(false, false, true, "Calibri", 22, 0x0000FF));
    // What is read is written and read again the same.
    EXPECT_EQ(readRtf(writeRtf(word)), word);
    EXPECT_EQ(readRtf(writeRtf(pad)), pad);
}

TEST(Rtf, DeepAndUnclosedGroupsStayLinear)
{
    QElapsedTimer timer;
    timer.start();
    // At this depth, one recursive call for each group could exhaust the stack. The formatting
    // must also be restored on the way out: x, in the innermost group, is bold, and y, after the
    // closing braces, is not.
    const int depth = 100000;
    const QByteArray deep
        = "{\\rtf1 " + QByteArray(depth, '{') + "\\b x" + QByteArray(depth, '}') + " y}";
    const RtfDocument doc = readRtf(deep);
    EXPECT_EQ(doc.plainText(), QStringLiteral("x y"));
    EXPECT_TRUE(doc.paragraphs.at(0).runs.at(0).format.bold);
    EXPECT_FALSE(doc.paragraphs.at(0).runs.at(1).format.bold);
    EXPECT_EQ(readRtf("{\\rtf1 " + QByteArray(depth, '{') + "open").plainText(),
              QStringLiteral("open"));
    // A skipped destination stays skipped through the groups opened inside it, even when none of
    // them is closed.
    EXPECT_EQ(readRtf("{\\rtf1 {\\*\\x " + QByteArray(depth, '{') + "hidden").plainText(),
              QString());
    // The limit covers all three reads, so work that grows with the square of the depth would be
    // likely to exceed it.
    EXPECT_LT(timer.elapsed(), 5000);
}

} // namespace
