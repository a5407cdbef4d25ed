#pragma once

#include "session/field_def.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QVariant>

#include <array>
#include <stdexcept>
#include <vector>

// Errors of the dataset reader and its search; the message is the text shown to the user.
class XmlDatasetError : public std::runtime_error
{
public:
    explicit XmlDatasetError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

// Finds byte patterns in a file mapped read-only into memory (Boyer-Moore-Horspool), inside
// a window of byte positions. Positions are 0-based. What is mapped is a private copy of the
// file, made when it is opened: a file that another process shrinks or rewrites meanwhile
// cannot fault the reader, and changed() tells. Owns the copy and the mapping; not
// thread-safe.
class TSeekInXMLFile
{
public:
    TSeekInXMLFile();
    ~TSeekInXMLFile();
    TSeekInXMLFile(const TSeekInXMLFile &) = delete;
    TSeekInXMLFile &operator=(const TSeekInXMLFile &) = delete;

    // Releases any previous mapping, copies the file and maps the copy; raises
    // XmlDatasetError, also when the file is not a regular file or changes while it is copied.
    void setFileName(const QString &fileName);
    // The file is no longer what was copied (its size, time or identity differ).
    bool changed() const;
    const QString &FileName() const { return m_fileName; }
    bool CaseSensitive = false;

    // Position of the first match lying wholly inside [from, to), or -1. from below 0 counts
    // as 0, to beyond the length as the length. Raises XmlDatasetError when nothing is mapped,
    // the pattern is empty or from is not below to.
    qint64 Search(const QByteArray &pattern, qint64 from, qint64 to);
    // The bytes from a + 1 to b - 1.
    QByteArray TextBetween(qint64 a, qint64 b) const;
    qint64 size() const { return m_size; }
    const uchar *data() const { return m_data; }
    void release();

private:
    void setPattern(const QByteArray &pattern);

    struct Identity
    {
        qint64 device = 0, inode = 0, size = 0, modifiedNs = 0, changedNs = 0;
        bool operator==(const Identity &) const = default;
    };
    static Identity identityOf(int fd);

    QString m_fileName;
    int m_source = -1;
    Identity m_identity;
    uchar *m_data = nullptr;
    qint64 m_size = 0;
    // The tables of the patterns searched for, kept: a load alternates between a few.
    struct PatternTable
    {
        QByteArray given;
        bool caseSensitive = false;
        QByteArray pattern; // folded when not case-sensitive
        std::array<qint64, 256> shift{};
        qint64 lastShift = 0;
    };
    std::vector<PatternTable> m_tables;
    const PatternTable *m_table = nullptr;
    qint64 m_afterMatch = 0;
};

// One field definition of a dataset file.
struct TXMLFieldDef
{
    QString name;
    TFieldType type = ftUnknown;
    int size = 0;
    bool required = false;
    QString fieldKind = QStringLiteral("data");
    QString displayLabel;
    QString editMask;
    int displayWidth = 0;
    bool readOnly = false;
};

// The type code of a "datatype" name (exact case); ftUnknown for any other name.
TFieldType xmlDataTypeCode(const QString &name);

// False for the types that get no field: ftUnknown and the object types.
bool xmlDefinitionGetsField(TFieldType type);

// Where the reader puts what it reads: a table in the import, a recording in tests. Every
// call may raise; an error ends the load.
class TXMLDatasetTarget
{
public:
    virtual ~TXMLDatasetTarget() = default;
    // Replaces the target's fields by these definitions (one field each, except ftUnknown and
    // the object types). Raises when a definition cannot become a field.
    virtual void defineFields(const QList<TXMLFieldDef> &defs) = 0;
    virtual void appendRecord() = 0;
    // Text goes through the fixed conversion of xmlTextToFieldValue.
    virtual void setFieldText(const QString &name, const QString &text) = 0;
    virtual void setFieldNull(const QString &name) = 0;
    // BLOB fields take the bytes as they are, others the bytes as UTF-8 text.
    virtual void setFieldBytes(const QString &name, const QByteArray &bytes) = 0;
    virtual void postRecord() = 0;
    virtual void cancelRecord() = 0;
};

// Text of a dataset file to a field's typed value under the file's fixed conventions, not the
// user's: "." as decimal separator, dates "yyyy-mm-dd", times "hh:nn:ss" with ":" before
// milliseconds, "AM"/"PM", two-digit years in the hundred years that begin 50 years back.
// Raises ValueError when the text does not fit. With wallClock a date and time is its
// wall-clock time as written, in UTC: no local time-zone lookup per value, and a time inside a
// daylight-saving gap is not moved (as a CSV import reads it).
QVariant xmlTextToFieldValue(const FieldDef &field, const QString &text, bool wallClock = false);

// Reads an XML dataset file (datapacket / metadata / fielddefs / recorddata) into DataSet
// without building a tree: the file is mapped and searched in place. A packet whose metadata
// lists <FIELDS> instead, as ExportDataSetToXML writes it, is read in that layout: no packet
// date, one <ROW name="value" .../> per record, values unescaped and taken from the export's
// forms (dates "yyyymmdd", times "hhnnss", either decimal separator, BLOBs as their bytes
// taken as characters). It announces no row count: RecordCount is the number of rows it holds.
class TXMLDataset
{
public:
    TXMLDatasetTarget *DataSet = nullptr;
    double FileVersion = 2.0;

    QDateTime PacketTime;
    double PacketVersion = 0;
    int RecordCount = 0;
    int FieldDefCount = 0;
    int IndexDefCount = 0;
    bool HasFieldDefs = false;
    bool HasIndexDefs = false;
    bool HasRecordData = false;
    bool HasChanges = false;

    // Reads the file into DataSet; returns the rows saved. "Dataset not assigned", "File does
    // not exist" and the mapping errors raise XmlDatasetError; an error while reading ends the
    // load, keeps the rows saved and leaves its text in stopReason().
    int LoadFromFile(const QString &fileName);
    // Why the last load stopped before its end; "" when it read the whole file.
    const QString &stopReason() const { return m_stopReason; }

private:
    QString m_stopReason;
};
