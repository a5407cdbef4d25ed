#pragma once

#include "exchange/csv_import_reader.h"
#include "exchange/csv_sniffer.h"
#include "session/field_def.h"

#include <QDialog>
#include <QFile>
#include <QFontMetrics>
#include <QRect>
#include <QStringList>

#include <memory>

class Connection;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTableWidget;
class QWidget;
class TEventLog;
class Tdm_welk_Main;

// The import wizard: a CSV or XML dataset file into one table. Page 1 the file and the CSV
// options with a preview, page 2 the field assignment (two lists reordered by dragging), page
// 3 the mode, page 4 the run and its log. The work is the import engine's; this window only
// gathers its inputs and shows the log.
class Twnd_welk_Import : public QDialog
{
    Q_OBJECT
public:
    // Raises when the table has no fields or a key name is no field of it. keyText: the
    // primary-key field names, comma- or blank-separated, a name with blanks or commas in
    // double quotes.
    Twnd_welk_Import(Connection &connection,
                     TEventLog &log,
                     const QString &schema,
                     const QString &table,
                     const QString &keyText,
                     QWidget *parent = nullptr);
    ~Twnd_welk_Import() override;

    enum Page { WizPage1, WizPage2, WizPage3, WizPage4 };
    int currentPage() const;
    void next();
    void back();
    // Writes the log as "Save to file..." does, to the given file.
    void saveLogTo(const QString &fileName);

    // The controls, for the window's own wiring and for tests.
    QLineEdit *eFile = nullptr;
    QComboBox *cbTable = nullptr;
    QCheckBox *cbxHeader = nullptr;
    QCheckBox *cbxAssign = nullptr;
    QComboBox *cbSep = nullptr;
    // What sniffing found, each changeable: the first item of a list is "as found".
    QComboBox *cbEncoding = nullptr;
    QComboBox *cbDecimal = nullptr;
    QComboBox *cbDateOrder = nullptr;
    QLabel *lFound = nullptr;
    // The first 100 records as they will be stored: a column per assigned target field, titled
    // with its name and type; a cell that will not convert is red, its tooltip says why.
    QTableWidget *sgPreview = nullptr;
    QWidget *csvPanel = nullptr;
    QWidget *previewPanel = nullptr;
    QPlainTextEdit *Memo = nullptr;
    QTableWidget *sg = nullptr;
    QLabel *bg1Caption = nullptr;
    QLabel *bg2Caption = nullptr;
    QListWidget *bg1 = nullptr;
    QListWidget *bg2 = nullptr;
    QRadioButton *rbAppend = nullptr;
    QRadioButton *rbAppendUpdate = nullptr;
    QRadioButton *rbUpdate = nullptr;
    QCheckBox *cbxUpdate = nullptr;
    QLabel *lProgress = nullptr;
    QListWidget *ELBox = nullptr;
    QWidget *StatPanel = nullptr;
    QPushButton *bBack = nullptr;
    QPushButton *bNext = nullptr;
    QPushButton *bClose = nullptr;

    // Splits the key text at commas and blanks outside double quotes.
    static QStringList splitKeyText(const QString &keyText);

    // Where a log item of the given level draws its parts inside its rectangle r.
    struct LogItemGeometry
    {
        QRect time;
        int divider = 0; // x of the vertical line
        QRect image;
        QRect text;
    };
    static LogItemGeometry logItemGeometry(const QFontMetrics &metrics, const QRect &r, int level);

private:
    void buildPages();
    void showPage(int page);
    void fileChanged();
    void enterPage1();
    void LoadTargetFields();
    void LoadSourceColumns(const QString &fileName);
    void closeSource();
    void RunImport();
    void logAdded(int index);
    void saveLog();
    bool isCsvName() const;
    CsvSniffChoices choices() const;
    // Sniffs the sample again with the current choices and shows the result.
    void resniff();
    void refreshPreview();

    Connection &m_connection;
    TEventLog &m_log;
    QString m_schema;
    QString m_table;
    QStringList m_keyFields;
    QStringList m_header;
    QChar m_separator;
    FieldDefs m_fields;
    QByteArray m_sample; // the file's first bytes
    bool m_sampleComplete = false;
    bool m_headerChosen = false; // the header box was set by sniffing or the user
    CsvSniff m_sniff;
    QFile m_sourceFile;
    std::unique_ptr<CsvImportReader> m_source;
    QStackedWidget *m_pages = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
};

// Opens the import wizard modally for one table of the session's connection and returns when
// it closes; the import log is the session's. An error while opening (the table cannot be
// read, a key name is no field of it) shows a warning box instead. keyText as above; "" takes
// the primary key the database reports.
void ShowImportWizard(Tdm_welk_Main &session,
                      const QString &schema,
                      const QString &table,
                      const QString &keyText,
                      QWidget *parent = nullptr);
