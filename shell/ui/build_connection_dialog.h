#pragma once

#include "shell/connection_builder.h"

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QToolButton;

// Builds a connection string from its parts: a SQLite file; a PostgreSQL server reached
// natively (hosts, database, user, password, SSL mode, target session); or an ODBC driver or
// data source name with server, port, database, user and password; plus further pairs. Test
// opens a connection with the string and says whether it worked.
class BuildConnectionDialog : public QDialog
{
    Q_OBJECT

public:
    explicit BuildConnectionDialog(QWidget *parent = nullptr);

    // Presets the fields from a string (empty: the defaults).
    void setConnectionString(const QString &connectionString);
    // The string the fields make now, password included.
    QString connectionString() const;

    ConnectionSettings settings() const;
    void setSettings(const ConnectionSettings &settings);

    // Opens a connection with the string and reports success or the error.
    void testConnection();

    QComboBox *cbProvider = nullptr;
    QLineEdit *eFile = nullptr;
    QToolButton *bFile = nullptr;
    QLineEdit *eHosts = nullptr;
    QLineEdit *ePgDatabase = nullptr;
    QLineEdit *ePgUser = nullptr;
    QLineEdit *ePgPassword = nullptr;
    QComboBox *cbSslMode = nullptr;
    QComboBox *cbTargetSession = nullptr;
    QRadioButton *rbDriver = nullptr;
    QComboBox *cbDriver = nullptr;
    QRadioButton *rbDSN = nullptr;
    QComboBox *cbDSN = nullptr;
    QLineEdit *eServer = nullptr;
    QLineEdit *ePort = nullptr;
    QLineEdit *eDatabase = nullptr;
    QLineEdit *eUser = nullptr;
    QLineEdit *ePassword = nullptr;
    QPlainTextEdit *mExtra = nullptr;
    QLineEdit *eResult = nullptr;
    QPushButton *bTest = nullptr;
    QPushButton *bOK = nullptr;
    QPushButton *bCancel = nullptr;

private:
    QWidget *createSqlitePage();
    QWidget *createPostgresPage();
    QWidget *createOdbcPage();
    void fillOdbcLists();
    void chooseFile();
    void updateState();

    QStackedWidget *m_pages = nullptr;
    bool m_updating = false;
    ConnectionPairs m_extra; // the extra pairs as set, passwords unmasked
};

// Opens the dialog preset from `connectionString`; on OK the string it built (password
// included) replaces it and the result is true.
bool EditConnectionString(QWidget *parent, QString &connectionString);
