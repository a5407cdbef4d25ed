#pragma once

#include "exchange/export_job.h"
#include "session/query.h"

#include <QDialog>

#include <functional>

class Connection;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QToolButton;
class QsciScintilla;

// The export wizard: the first page chooses the type, the CSV settings and the file; Next
// runs the export at once on the second page, which shows its progress and the rows written.
// Each export runs the statement anew on the wizard's own query; the query is closed whenever
// the wizard waits for the user. Cancel during an export stops it (nothing is left under the
// file name) and closes the wizard.
class Twnd_welk_Export : public QDialog
{
    Q_OBJECT

public:
    Twnd_welk_Export(Connection &connection,
                     const QString &name,
                     const QString &statement,
                     QWidget *parent = nullptr);
    ~Twnd_welk_Export() override;

    // Opens the statement; false (after the warning "Nothing to do") when it has no rows or
    // cannot be opened. Fills the field lists.
    bool prepare();
    // Reads the first page.
    ExportSettings settings() const;
    bool exporting() const { return m_exporting; }

    void reject() override;

    // Called with the count after each row an export has read or written, before the export
    // asks whether to go on; lets a test act at a known row of a long export.
    std::function<void(qint64 rows)> rowHook;

    QsciScintilla *SQLMemo = nullptr;
    QGroupBox *rg = nullptr;
    QRadioButton *rbCSV = nullptr;
    QRadioButton *rbXML = nullptr;
    QRadioButton *rbPrinter = nullptr;
    QGroupBox *gbCSV = nullptr;
    QComboBox *cbSep = nullptr;
    QCheckBox *cbxQuote = nullptr;
    QCheckBox *cbxRfc4180 = nullptr;
    QCheckBox *cbxBom = nullptr;
    QCheckBox *cbxCross = nullptr;
    QComboBox *cbHorz = nullptr;
    QComboBox *cbVert = nullptr;
    QComboBox *cbCross = nullptr;
    QLineEdit *eFile = nullptr;
    QToolButton *sbBrowse = nullptr;
    QLabel *Progress = nullptr;
    QStackedWidget *pages = nullptr;
    QPushButton *bBack = nullptr;
    QPushButton *bNext = nullptr;
    QPushButton *bCancel = nullptr;

private:
    ExportKind chosenKind() const;
    void cmTypeChanged();
    void cmBrowse();
    void cmNext();
    void cmBack();
    void runExport();
    qint64 printRows();
    // Keeps the window alive during an export; false once Cancel was pressed.
    bool keepGoing(qint64 rows);
    void setProgress(const QString &text);

    Connection &m_connection;
    QString m_name;
    QString m_statement;
    Query ExportQuery;
    bool m_exporting = false;
    bool m_cancelRequested = false;
    qint64 m_lastEvents = 0;
};

// Opens the wizard for a statement, modally, and returns when it is closed. name is the
// initial file name and the printout's title. Uses the session's connection.
void ShowExportWizard(QWidget *owner, const QString &name, const QString &statement);

// The wizard for a table or view: "select * from %s" on the quoted name (schema "" for the
// default schema), the table's name as the name.
void ShowTableExportWizard(QWidget *owner, const QString &schema, const QString &table);

// Lets the SQL editor's Export open the wizard. Call once at start-up.
void registerExportWizard();
