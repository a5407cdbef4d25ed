#pragma once

#include "session/field_def.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>

class Connection;

// Common reading interface of every dataset bound to a Connection (query, table).
// Reading a value may raise ValueError (an unreadable value) or ProviderError.
class Dataset
{
public:
    explicit Dataset(Connection *connection);
    virtual ~Dataset();
    Dataset(const Dataset &) = delete;
    Dataset &operator=(const Dataset &) = delete;

    Connection *connection() const { return m_connection; }

    virtual void close() = 0;
    virtual bool active() const = 0;
    virtual const FieldDefs &fields() const = 0;
    int fieldCount() const { return int(fields().size()); }
    // Index of a field by name ignoring case; -1 when absent.
    int fieldIndex(const QString &name) const { return findField(fields(), name); }

    virtual bool eof() const = 0;
    virtual void next() = 0;

    virtual bool isNull(int field) = 0;
    virtual QVariant value(int field) = 0;
    virtual QString text(int field) = 0;
    // Appends text(field) to out and returns true; for NULL appends nothing and returns false.
    // Listings build their lines with it, without a string per value. Nothing is appended when
    // it raises.
    virtual bool appendText(int field, QString &out)
    {
        if (isNull(field))
            return false;
        out.append(text(field));
        return true;
    }
    // appendText with the text as UTF-8 (well-formed), appended to out.
    virtual bool appendUtf8Text(int field, QByteArray &out)
    {
        if (isNull(field))
            return false;
        out.append(text(field).toUtf8());
        return true;
    }
    virtual QByteArray bytes(int field) = 0;
    // bytes(field) without a copy where the driver can lend them: valid until the dataset
    // moves; scratch holds them otherwise.
    virtual QByteArrayView bytesView(int field, QByteArray &scratch)
    {
        scratch = bytes(field);
        return scratch;
    }
    // See DriverCursor::plainDateTimeText: valid until the dataset moves.
    virtual QByteArrayView plainDateTimeText(int field)
    {
        (void)field;
        return {};
    }

private:
    Connection *m_connection;
};
