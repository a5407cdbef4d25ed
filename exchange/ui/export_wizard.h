#pragma once

#include "exchange/export_job.h"
#include "exchange/export_statement.h"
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
// The statement runs on the wizard's own query, off the window thread, and never changes the
// database (ExportStatement): the run that found its rows feeds the first export, each later
// export runs it anew. Cancel while the statement runs or the rows are written stops it on
// the server (nothing is left under the file name) and closes the wizard.
class Twnd_welk_Export : public QDialog
{
    Q_OBJECT

public:
    // tableName: the table whose rows a "select * from" statement exports ("" for another
    // statement); its name, not name, proposes the file name.
    Twnd_welk_Export(Connection &connection,
                     const QString &name,
                     const QString &statement,
                     QWidget *parent = nullptr,
                     const QString &tableName = QString());
    ~Twnd_welk_Export() override;

    // Runs the statement; false when it has no rows (after the warning "Nothing to do"), is
    // refused or fails (after an error box with the reason), or was cancelled. Fills the
    // field lists; the rows wait for the first export.
    bool prepare();
    // Reads the first page.
    ExportSettings settings() const;
    bool exporting() const { return m_exporting; }
    // Called on the export's thread with the rows written so far (tests hold the export here).
    std::function<void(qint64 rows)> rowHook;

    void reject() override;

    // Called with the count after each row an export has read or written, before the export
    // asks whether to go on; lets a test act at a known row of a long export.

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
    // Runs work off the window thread; while it runs, Cancel (and closing) cancel it.
    void offThread(const std::function<void()> &work);
    // Opens the rows for an export when the last one used them up; false without rows.
    bool reopen();
    void setProgress(const QString &text);
    bool eventFilter(QObject *watched, QEvent *event) override;

    Connection &m_connection;
    QString m_name;
    QString m_statement;
    QString m_fileBase; // a table's file name without extension; "" for a statement
    Query ExportQuery;
    ExportStatement m_run;
    bool m_exporting = false;
};

// Opens the wizard for a statement, modally, and returns when it is closed. name is the
// initial file name and the printout's title; for a table's rows, tableName gives the file
// name instead (the export type's extension added to it). Uses the session's connection.
void ShowExportWizard(QWidget *owner,
                      const QString &name,
                      const QString &statement,
                      const QString &tableName = QString());

// The wizard for a table or view: "select * from %s" on the quoted name (schema "" for the
// default schema), the table's name as the name.
void ShowTableExportWizard(QWidget *owner, const QString &schema, const QString &table);

// The file name proposed for a table's rows: its name, a '/' in it as '_', then the
// extension of the export type (none for the printer).
QString tableExportFileName(const QString &table, ExportKind kind);

// Lets the SQL editor's Export open the wizard. Call once at start-up.
void registerExportWizard();
