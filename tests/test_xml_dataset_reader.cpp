#include "exchange/xml_dataset_reader.h"

#include "session/db_error.h"
#include "tests/locale_scope.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Writes down what the reader delivers, one line per step, values converted as the import
// converts them.
class RecordingTarget : public TXMLDatasetTarget
{
public:
    // Replaces the definitions kept for typeOf. The type is logged as its enum number, so
    // renumbering TFieldType changes the transcripts.
    void defineFields(const QList<TXMLFieldDef> &defs) override
    {
        m_defs = defs;
        for (const TXMLFieldDef &d : defs) {
            out << QStringLiteral("field %1 type=%2 size=%3 required=%4 kind=%5 label=%6 mask=%7 "
                                  "width=%8 readonly=%9")
                       .arg(d.name)
                       .arg(int(d.type))
                       .arg(d.size)
                       .arg(int(d.required))
                       .arg(d.fieldKind, d.displayLabel, d.editMask)
                       .arg(d.displayWidth)
                       .arg(int(d.readOnly));
        }
    }
    void appendRecord() override { out << QStringLiteral("append"); }
    void setFieldText(const QString &name, const QString &text) override
    {
        // The conversion sees only a name and a type; the other attributes keep their defaults.
        FieldDef f;
        f.name = name;
        f.type = typeOf(name);
        const QVariant v = xmlTextToFieldValue(f, text);
        // The type name is part of the line, so a value converted to the wrong type fails even
        // when its text looks the same.
        out << QStringLiteral("  %1 = %2 (%3)").arg(name, shown(v), QLatin1String(v.typeName()));
    }
    void setFieldNull(const QString &name) override
    {
        // The result is dropped on purpose: the call is there to throw when the field was never
        // defined.
        typeOf(name);
        out << QStringLiteral("  %1 = NULL").arg(name);
    }
    void setFieldBytes(const QString &name, const QByteArray &bytes) override
    {
        typeOf(name);
        out << QStringLiteral("  %1 = bytes %2").arg(name, QString::fromLatin1(bytes.toHex(' ')));
    }
    void postRecord() override { out << QStringLiteral("post"); }
    void cancelRecord() override { out << QStringLiteral("cancel"); }

    QStringList out;

private:
    // Ignores case, and the first match wins if a name occurs twice. An unknown name throws, so
    // values sent before defineFields fail as well.
    TFieldType typeOf(const QString &name) const
    {
        for (const TXMLFieldDef &d : m_defs) {
            if (d.name.compare(name, Qt::CaseInsensitive) == 0)
                return d.type;
        }
        throw LayerError(QStringLiteral("Field '%1' not found").arg(name));
    }
    // Uses fixed forms that do not depend on the default locale, so transcripts stay the same
    // under the German setting of the golden test.
    static QString shown(const QVariant &v)
    {
        if (v.isNull())
            return QStringLiteral("NULL");
        switch (v.typeId()) {
        case QMetaType::QDate:
            return v.toDate().toString(Qt::ISODate);
        case QMetaType::QTime:
            return v.toTime().toString(Qt::ISODateWithMs);
        case QMetaType::QDateTime:
            return v.toDateTime().toString(Qt::ISODateWithMs);
        case QMetaType::Double:
            // Seventeen digits identify a double exactly, so 0.1 appears as 0.10000000000000001
            // and a conversion that is off by one bit is visible.
            return QString::number(v.toDouble(), 'g', 17);
        default:
            return v.toString();
        }
    }
    QList<TXMLFieldDef> m_defs;
};

QString goldenDir()
{
    // The macro has to be a string literal, as it is joined to the path at compile time. Callers
    // append file names directly and need the final slash.
    return QStringLiteral(WELKOR_TEST_DIR "/golden/xml_dataset/");
}

QString transcript(const QString &file)
{
    RecordingTarget target;
    TXMLDataset reader;
    reader.DataSet = &target;
    // Nothing is caught here, so an exception from the reader fails the calling test.
    const int posted = reader.LoadFromFile(file);
    QStringList lines = target.out;
    // The returned count and RecordCount are written separately, so a file in which they differ
    // shows both.
    lines << QStringLiteral("posted=%1 RecordCount=%2 FieldDefCount=%3 IndexDefCount=%4")
                 .arg(posted)
                 .arg(reader.RecordCount)
                 .arg(reader.FieldDefCount)
                 .arg(reader.IndexDefCount)
          << QStringLiteral("PacketVersion=%1 PacketTime=%2")
                 .arg(reader.PacketVersion)
                 .arg(reader.PacketTime.toString(Qt::ISODateWithMs))
          << QStringLiteral("HasFieldDefs=%1 HasIndexDefs=%2 HasRecordData=%3 HasChanges=%4")
                 .arg(int(reader.HasFieldDefs))
                 .arg(int(reader.HasIndexDefs))
                 .arg(int(reader.HasRecordData))
                 .arg(int(reader.HasChanges))
          << QStringLiteral("stop: %1").arg(reader.stopReason());
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace

// Each NAME.xml is read into NAME.expected; WELKOR_UPDATE_GOLDEN=1 writes the files instead.
TEST(XmlDatasetReader, GoldenFiles)
{
    // The file's conventions hold whatever the user's are.
    const LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    const QStringList files = QDir(goldenDir()).entryList({QStringLiteral("*.xml")}, QDir::Files);
    // An empty list would let the loop pass without testing anything, for example with a wrong
    // directory.
    ASSERT_GE(files.size(), 5);
    for (const QString &name : files) {
        SCOPED_TRACE(name.toStdString());
        const QString actual = transcript(goldenDir() + name);
        // Only the last suffix is replaced, so a.b.xml belongs to a.b.expected.
        QFile expected(goldenDir() + QFileInfo(name).completeBaseName()
                       + QStringLiteral(".expected"));
        // Only the presence of the variable counts, so even a value of 0 rewrites the files. In
        // this mode nothing is compared.
        if (qEnvironmentVariableIsSet("WELKOR_UPDATE_GOLDEN")) {
            ASSERT_TRUE(expected.open(QIODevice::WriteOnly));
            expected.write(actual.toUtf8());
            continue;
        }
        ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
        EXPECT_EQ(actual.toStdString(), QString::fromUtf8(expected.readAll()).toStdString());
    }
}

TEST(XmlDatasetReader, ErrorsBeforeReadingReachTheCaller)
{
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.xml"));
    // Opening for writing creates the file, and the temporary closes it at the end of the
    // statement, leaving zero bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    RecordingTarget target;
    TXMLDataset reader;
    // Returns an empty text when nothing is thrown, so a missing error shows up as a mismatch;
    // other exception types pass through.
    const auto message = [&](const QString &file) {
        try {
            reader.LoadFromFile(file);
        } catch (const XmlDatasetError &e) {
            return e.message();
        }
        return QString();
    };
    // The file exists but is empty, so this also fixes the order: the missing target is reported
    // before the file is looked at.
    EXPECT_EQ(message(empty), QStringLiteral("Dataset not assigned"));
    reader.DataSet = &target;
    EXPECT_EQ(message(dir.filePath(QStringLiteral("missing.xml"))),
              QStringLiteral("File does not exist"));
    // With a target set, the same empty file gets as far as the mapping and fails there, with a
    // different message from a missing file.
    EXPECT_EQ(message(empty), QStringLiteral("MapFile Could not be opened."));

    TSeekInXMLFile seek;
    const auto searchError = [&](const QByteArray &pattern, qint64 from, qint64 to) {
        try {
            seek.Search(pattern, from, to);
        } catch (const XmlDatasetError &e) {
            return e.message();
        }
        return QString();
    };
    // No file name has been set yet, so even a valid pattern and range are refused.
    EXPECT_EQ(searchError("a", 0, 1), QStringLiteral("Nothing to search in..."));
    try {
        seek.setFileName(QString());
        // Reached only if no exception came; FAIL returns from the test at once.
        FAIL();
    } catch (const XmlDatasetError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("No FileName Given..."));
    }
    const QString missing = dir.filePath(QStringLiteral("gone.xml"));
    try {
        seek.setFileName(missing);
        FAIL();
    } catch (const XmlDatasetError &e) {
        EXPECT_EQ(e.message(), missing + QStringLiteral("\rDoes NOT Exist..."));
    }
    // The same object accepts a valid file after two failed attempts.
    seek.setFileName(goldenDir() + QStringLiteral("count_short.xml"));
    EXPECT_EQ(searchError("", 0, 10), QStringLiteral("Nothing to search For..."));
    // Equal positions are refused too, not only a begin past the end.
    EXPECT_EQ(searchError("a", 5, 5), QStringLiteral("Begin position can not exceed End position"));
    // Bounds outside the file are accepted: -5 to 1 << 30 still finds the match at offset 0. The
    // pattern is in upper case although TextBetween below gives the name in lower case.
    EXPECT_EQ(seek.Search("<DATAPACKET", -5, 1 << 30), 0);
    EXPECT_EQ(seek.Search("<row>", 0, 4), -1); // window shorter than the pattern
    // Both ends are left out: positions 0 and 12 yield the 11 characters in between.
    EXPECT_EQ(seek.TextBetween(0, 12), QByteArray("datapacket "));
}

// Hostile files end in bounded time with a reason and no rows.
TEST(XmlDatasetReader, HostileFilesEndQuickly)
{
    QTemporaryDir dir;
    // The local QFile is closed when the lambda returns, so the bytes are on disk before the
    // reader opens the path.
    const auto write = [&](const char *name, const QByteArray &bytes) {
        const QString path = dir.filePath(QLatin1String(name));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    };
    const QByteArray head = "<datapacket day=\"1\" month=\"1\" year=\"2024\"><metadata><fielddefs>"
                            "<fielddef name=\"T\" datatype=\"string\"/></fielddefs></metadata>";
    // Expanded in full, lol3 would be ten times ten copies of lol, or 300 characters.
    const QByteArray laughs
        = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
          "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
          "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>"
          + head
          + "<recorddata><row><field name=\"T\" value=\"&lol3;\"/></row></recorddata></datapacket>";
    const QByteArray deep = head + "<recorddata>" + QByteArray("<row>").repeated(100000)
                            + QByteArray("</row>").repeated(100000) + "</recorddata></datapacket>";
    // No tag is ever closed, so each search for an end tag has nothing to find.
    const QByteArray deepOpen = QByteArray("<datapacket><metadata>").repeated(100000);
    // The export's layout: rows without their closing '>', and one row with too many values.
    const QByteArray exportHead = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD "
                                  "attrname=\"a\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA>";
    const QByteArray unclosedRows
        = exportHead + QByteArray("<ROW a=\"1\" ").repeated(100000) + "</ROWDATA></DATAPACKET>";
    // The first row is valid and gets posted; the second exceeds the limit of 256 values and ends
    // the reading, hence one posted row together with a reason.
    const QByteArray wideRow = exportHead + "<ROW a=\"1\"/><ROW"
                               + QByteArray(" a=\"1\"").repeated(100000)
                               + "/></ROWDATA></DATAPACKET>";
    // An empty stop text means the reader gave no reason, even where it posted nothing.
    const struct
    {
        const char *name;
        QByteArray bytes;
        int posted;
        const char *stop;
    } cases[] = {
        {"laughs.xml", laughs, 1, ""}, // no entity is expanded: the value stays "&lol3;"
        {"deep.xml", deep, 1, ""},     // one empty row: the first "<row>" up to the first "</row>"
        {"deep_open.xml", deepOpen, 0, "The file holds no complete data packet"},
        {"unclosed_rows.xml", unclosedRows, 0, ""},
        {"wide_row.xml", wideRow, 1, "More than 256 values in a row"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTarget target;
        TXMLDataset reader;
        reader.DataSet = &target;
        QElapsedTimer timer;
        timer.start();
        // The file is written while the arguments are evaluated, after the timer has started, so
        // the limit covers that as well.
        EXPECT_EQ(reader.LoadFromFile(write(c.name, c.bytes)), c.posted);
        // This is checked after the call returns, so it catches scans that grow too slow with the
        // input but cannot interrupt a hang.
        EXPECT_LT(timer.elapsed(), 5000);
        EXPECT_EQ(reader.stopReason(), QLatin1String(c.stop));
        // Only the entity case has a value worth checking; the two leading spaces are those
        // setFieldText writes.
        if (c.bytes == laughs) {
            EXPECT_TRUE(target.out.contains(QStringLiteral("  T = &lol3; (QString)")));
        }
    }
}

// A file that shrinks while it is read cannot fault the reader: it reads the file as it was
// when the load began, every row, and says that the file changed.
TEST(XmlDatasetReader, AFileThatShrinksWhileItIsReadIsReportedNotFaulted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("shrinks.xml"));
    {
        QByteArray xml = "<datapacket day=\"1\" month=\"2\" year=\"2024\">\n<metadata><fielddefs>"
                         "<fielddef name=\"ID\" datatype=\"integer\"/><fielddef name=\"T\" "
                         "datatype=\"string\"/></fielddefs></metadata>\n<recorddata "
                         "count=\"3000\">\n";
        for (int i = 1; i <= 3000; ++i)
            xml += "<row><field name=\"ID\" value=\"" + QByteArray::number(i)
                   + "\"/><field name=\"T\" value=\"row number " + QByteArray::number(i)
                   + "\"/></row>\n";
        xml += "</recorddata>\n</datapacket>\n";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(xml);
    }
    struct Shrinking : RecordingTarget
    {
        QString path;
        int posts = 0;
        void postRecord() override
        {
            if (++posts == 2)
                QFile::resize(path, 100);
        }
    } target;
    target.path = path;
    TXMLDataset reader;
    reader.DataSet = &target;
    EXPECT_EQ(reader.LoadFromFile(path), 3000);
    EXPECT_EQ(target.posts, 3000);
    EXPECT_TRUE(
        reader.stopReason().startsWith(QStringLiteral("The file changed while it was read")))
        << reader.stopReason().toStdString();
}
