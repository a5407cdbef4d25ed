/*
 * Lets the user build a connection string from fields and see the result while typing.
 * setConnectionString parses a string into the widgets; each edit then runs updateState, which
 * reads all widgets through settings(), composes the string, shows it masked and enables the
 * buttons. Real passwords of the extra pairs stay in m_extra, since their text box holds only
 * masked values. EditConnectionString wraps the whole exchange for callers.
 */
#include "shell/ui/build_connection_dialog.h"

#include "common/ui/busy_cursor.h"
#include "common/ui/error_guard.h"
#include "common/ui/message_boxes.h"
#include "session/connection.h"
#include "session/odbc_catalog.h"
#include "session/password_mask.h"
#include "shell/masked_passwords.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The provider list's entries and the pages are in the order of ConnectionSettings::Provider.
int pageOf(ConnectionSettings::Provider provider)
{
    // The enum value is the index, so a new provider needs its list entry, its page and its case
    // in providerOf at the same position.
    return int(provider);
}

ConnectionSettings::Provider providerOf(int page)
{
    // An index outside the list, such as -1 for no selection, falls to SQLite.
    switch (page) {
    case int(ConnectionSettings::Provider::PostgreSQL):
        return ConnectionSettings::Provider::PostgreSQL;
    case int(ConnectionSettings::Provider::Odbc):
        return ConnectionSettings::Provider::Odbc;
    default:
        return ConnectionSettings::Provider::SQLite;
    }
}

// An editable list of a libpq keyword's values; blank leaves the keyword out.
QComboBox *keywordValues(QWidget *parent, std::initializer_list<const char *> values)
{
    auto *combo = new QComboBox(parent);
    combo->setEditable(true);
    // Typed text is used as the value but not added to the list when Enter is pressed.
    combo->setInsertPolicy(QComboBox::NoInsert);
    // As the first entry it is also the one selected at the start, so the keyword is left out
    // until the user picks a value.
    combo->addItem(QString());
    for (const char *value : values)
        combo->addItem(QLatin1String(value));
    return combo;
}

void setComboText(QComboBox *combo, const QString &text)
{
    // MatchFixedString ignores case, so "REQUIRE" selects the listed "require". A value that is
    // not in the list is kept as typed text.
    const int index = combo->findText(text, Qt::MatchFixedString);
    if (index >= 0)
        combo->setCurrentIndex(index);
    else
        combo->setEditText(text);
}

} // namespace

BuildConnectionDialog::BuildConnectionDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dlg_welk_BuildConnection"));
    setWindowTitle(QStringLiteral("Connection String"));
    setModal(true);

    // The entries are added before the signal is connected further down; the first one changes the
    // current index, and updateState would then use pages and buttons that do not exist yet.
    cbProvider = new QComboBox(this);
    cbProvider->addItem(QStringLiteral("SQLite database file"));
    // PostgreSQL natively before the ODBC drivers, which reach it too.
    cbProvider->addItem(QStringLiteral("PostgreSQL server (native, libpq)"));
    cbProvider->addItem(QStringLiteral("ODBC data source"));
    auto *providerRow = new QFormLayout;
    providerRow->addRow(QStringLiteral("&Provider:"), cbProvider);

    m_pages = new QStackedWidget(this);
    m_pages->addWidget(createSqlitePage());
    m_pages->addWidget(createPostgresPage());
    m_pages->addWidget(createOdbcPage());

    mExtra = new QPlainTextEdit(this);
    mExtra->setTabChangesFocus(true);
    // Room for four lines of text, with 12 pixels to spare for frame and margins.
    mExtra->setFixedHeight(mExtra->fontMetrics().lineSpacing() * 4 + 12);
    mExtra->setPlaceholderText(QStringLiteral("name=value, one per line"));
    eResult = new QLineEdit(this);
    eResult->setReadOnly(true);

    bTest = new QPushButton(QStringLiteral("&Test"), this);
    bOK = new QPushButton(QStringLiteral("OK"), this);
    bOK->setDefault(true);
    bCancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(bTest);
    buttons->addStretch(1);
    buttons->addWidget(bOK);
    buttons->addWidget(bCancel);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(providerRow);
    layout->addWidget(m_pages);
    auto *extraLabel = new QLabel(QStringLiteral("Other &settings:"), this);
    extraLabel->setBuddy(mExtra);
    layout->addWidget(extraLabel);
    layout->addWidget(mExtra);
    layout->addWidget(new QLabel(QStringLiteral("Connection string:"), this));
    layout->addWidget(eResult);
    layout->addLayout(buttons);
    setMinimumWidth(460);

    // The lambdas drop the signals' arguments: updateState reads everything from the widgets
    // again, whichever of them changed.
    connect(cbProvider, &QComboBox::currentIndexChanged, this, [this] { updateState(); });
    connect(mExtra, &QPlainTextEdit::textChanged, this, [this] { updateState(); });
    connect(bTest, &QPushButton::clicked, this, guarded(this, [this] { testConnection(); }));
    // Accepts without a check of its own, because updateState keeps the button disabled while a
    // required field is empty.
    connect(bOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Must follow the creation of all widgets: filling the lists changes the combo texts, which
    // runs updateState, and that reads mExtra and writes eResult and the buttons.
    fillOdbcLists();
    // Needed even after fillOdbcLists: with no drivers and no sources no signal fires, and the
    // buttons would keep their initial enabled state.
    updateState();
}

QWidget *BuildConnectionDialog::createSqlitePage()
{
    auto *page = new QWidget(this);
    eFile = new QLineEdit(page);
    bFile = new QToolButton(page);
    bFile->setText(QStringLiteral("..."));
    bFile->setToolTip(QStringLiteral("Choose the database file"));
    auto *row = new QHBoxLayout;
    row->addWidget(eFile, 1);
    row->addWidget(bFile);
    auto *form = new QFormLayout(page);
    form->setContentsMargins(0, 0, 0, 0);
    // A label made here: one that the form makes for a row of a layout has no buddy, so its
    // '&' would show instead of marking the mnemonic.
    auto *fileLabel = new QLabel(QStringLiteral("Database &file:"), page);
    fileLabel->setBuddy(eFile);
    form->addRow(fileLabel, row);

    connect(eFile, &QLineEdit::textChanged, this, [this] { updateState(); });
    connect(bFile, &QToolButton::clicked, this, guarded(this, [this] { chooseFile(); }));
    return page;
}

QWidget *BuildConnectionDialog::createPostgresPage()
{
    auto *page = new QWidget(this);
    eHosts = new QLineEdit(page);
    eHosts->setPlaceholderText(QStringLiteral("host[:port], several separated by commas"));
    eHosts->setToolTip(QStringLiteral("Tried in turn until one takes the connection, with the "
                                      "target session's kind when one is chosen"));
    ePgDatabase = new QLineEdit(page);
    ePgUser = new QLineEdit(page);
    ePgPassword = new QLineEdit(page);
    ePgPassword->setEchoMode(QLineEdit::Password);
    cbSslMode = keywordValues(
        page, {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"});
    cbTargetSession = keywordValues(
        page, {"any", "read-write", "read-only", "primary", "standby", "prefer-standby"});

    auto *form = new QFormLayout(page);
    form->setContentsMargins(0, 0, 0, 0);
    // The mnemonics here repeat some of the ODBC page's, which works because the stack shows one
    // page at a time. They must still differ from those outside the pages: P, S and T.
    form->addRow(QStringLiteral("&Hosts:"), eHosts);
    form->addRow(QStringLiteral("D&atabase:"), ePgDatabase);
    form->addRow(QStringLiteral("&User:"), ePgUser);
    form->addRow(QStringLiteral("Pass&word:"), ePgPassword);
    form->addRow(QStringLiteral("SS&L mode:"), cbSslMode);
    form->addRow(QStringLiteral("Target sess&ion:"), cbTargetSession);

    for (QLineEdit *edit : {eHosts, ePgDatabase, ePgUser, ePgPassword})
        connect(edit, &QLineEdit::textChanged, this, [this] { updateState(); });
    for (QComboBox *combo : {cbSslMode, cbTargetSession})
        connect(combo, &QComboBox::currentTextChanged, this, [this] { updateState(); });
    return page;
}

QWidget *BuildConnectionDialog::createOdbcPage()
{
    auto *page = new QWidget(this);
    rbDriver = new QRadioButton(QStringLiteral("&Driver:"), page);
    cbDriver = new QComboBox(page);
    cbDriver->setEditable(true);
    cbDriver->setInsertPolicy(QComboBox::NoInsert);
    rbDSN = new QRadioButton(QStringLiteral("Data source &name:"), page);
    cbDSN = new QComboBox(page);
    cbDSN->setEditable(true);
    cbDSN->setInsertPolicy(QComboBox::NoInsert);
    // The group makes the two buttons exclusive, which the single toggled connection below relies
    // on.
    auto *sourceGroup = new QButtonGroup(page);
    sourceGroup->addButton(rbDriver);
    sourceGroup->addButton(rbDSN);
    // Checked before toggled is connected, as updateState cannot run until the constructor has
    // made the remaining widgets.
    rbDriver->setChecked(true);

    eServer = new QLineEdit(page);
    ePort = new QLineEdit(page);
    ePort->setValidator(new QIntValidator(0, 65535, ePort));
    ePort->setMaximumWidth(80);
    eDatabase = new QLineEdit(page);
    eUser = new QLineEdit(page);
    ePassword = new QLineEdit(page);
    ePassword->setEchoMode(QLineEdit::Password);

    auto *form = new QFormLayout(page);
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(rbDriver, cbDriver);
    form->addRow(rbDSN, cbDSN);
    form->addRow(QStringLiteral("Ser&ver:"), eServer);
    form->addRow(QStringLiteral("P&ort:"), ePort);
    form->addRow(QStringLiteral("D&atabase:"), eDatabase);
    form->addRow(QStringLiteral("&User:"), eUser);
    form->addRow(QStringLiteral("Pass&word:"), ePassword);

    for (QLineEdit *edit : {eServer, ePort, eDatabase, eUser, ePassword})
        connect(edit, &QLineEdit::textChanged, this, [this] { updateState(); });
    for (QComboBox *combo : {cbDriver, cbDSN})
        connect(combo, &QComboBox::currentTextChanged, this, [this] { updateState(); });
    // One button is enough: choosing either of the two toggles rbDriver, so a second connection
    // would only run the update twice.
    connect(rbDriver, &QRadioButton::toggled, this, [this] { updateState(); });
    return page;
}

void BuildConnectionDialog::fillOdbcLists()
{
    // Without a driver manager the lists stay empty; names can still be typed.
    try {
        // Drivers and data sources are read in separate try blocks, so a failure of one list does
        // not cost the other.
        cbDriver->addItems(odbcDrivers());
    } catch (const std::exception &) {
    }
    try {
        const QList<OdbcDataSource> sources = odbcDataSources();
        for (const OdbcDataSource &source : sources)
            cbDSN->addItem(source.name);
    } catch (const std::exception &) {
    }
    // Adding items to an empty combo selects the first one. Clearing the selection keeps an
    // arbitrary driver out of the string and leaves OK disabled until the user names one.
    cbDriver->setCurrentIndex(-1);
    cbDSN->setCurrentIndex(-1);
}

ConnectionSettings BuildConnectionDialog::settings() const
{
    // Takes the hidden pages' fields too; composeConnectionString later writes only those of the
    // chosen provider.
    ConnectionSettings s;
    s.provider = providerOf(cbProvider->currentIndex());
    s.sqliteFile = eFile->text().trimmed();
    s.hosts = eHosts->text().trimmed();
    s.sslMode = cbSslMode->currentText().trimmed();
    s.targetSessionAttrs = cbTargetSession->currentText().trimmed();
    s.odbcSource = rbDSN->isChecked() ? ConnectionSettings::OdbcSource::DataSourceName
                                      : ConnectionSettings::OdbcSource::Driver;
    s.driver = cbDriver->currentText().trimmed();
    s.dataSourceName = cbDSN->currentText().trimmed();
    s.server = eServer->text().trimmed();
    s.port = ePort->text().trimmed();
    // The page shown has the database, user and password.
    const bool postgres = s.provider == ConnectionSettings::Provider::PostgreSQL;
    s.database = (postgres ? ePgDatabase : eDatabase)->text().trimmed();
    s.user = (postgres ? ePgUser : eUser)->text().trimmed();
    // Not trimmed, unlike the other fields, because blanks can be part of a password.
    s.password = (postgres ? ePgPassword : ePassword)->text();
    // The box holds masked values; those the user left alone are exchanged for the real ones in
    // m_extra, so the composed string carries the actual passwords.
    s.extra = restoreMaskedPairs(parseExtraPairs(mExtra->toPlainText()), m_extra);
    return s;
}

void BuildConnectionDialog::setSettings(const ConnectionSettings &s)
{
    {
        // Each setter below fires a change signal. With the flag set updateState returns at once,
        // instead of composing strings from fields that are half old and half new.
        const QScopedValueRollback<bool> quiet(m_updating, true);
        cbProvider->setCurrentIndex(pageOf(s.provider));
        eFile->setText(s.sqliteFile);
        eHosts->setText(s.hosts);
        setComboText(cbSslMode, s.sslMode);
        setComboText(cbTargetSession, s.targetSessionAttrs);
        (s.odbcSource == ConnectionSettings::OdbcSource::DataSourceName ? rbDSN : rbDriver)
            ->setChecked(true);
        setComboText(cbDriver, s.driver);
        setComboText(cbDSN, s.dataSourceName);
        eServer->setText(s.server);
        ePort->setText(s.port);
        // Both server pages: a change of provider keeps what was typed.
        for (QLineEdit *edit : {eDatabase, ePgDatabase})
            edit->setText(s.database);
        for (QLineEdit *edit : {eUser, ePgUser})
            edit->setText(s.user);
        for (QLineEdit *edit : {ePassword, ePgPassword})
            edit->setText(s.password);
        // Shown masked; passwords the user leaves masked come from here.
        m_extra = s.extra;
        // Has to show the masked form of exactly what m_extra holds, as settings() compares the
        // two to find untouched passwords.
        mExtra->setPlainText(extraPairsText(maskedPairs(s.extra)));
    }
    // Stands outside the block on purpose: the flag is restored at the closing brace, and inside
    // it this call would do nothing.
    updateState();
}

void BuildConnectionDialog::setConnectionString(const QString &connectionString)
{
    // Replaces every field, also those the string does not mention; an empty string resets the
    // dialog to an SQLite source without a file.
    setSettings(parseConnectionSettings(connectionString));
}

QString BuildConnectionDialog::connectionString() const
{
    // Holds the passwords in clear, so text meant for display has to be masked first, as
    // updateState does.
    return composeConnectionString(settings());
}

void BuildConnectionDialog::updateState()
{
    if (m_updating)
        return;
    const ConnectionSettings::Provider provider = providerOf(cbProvider->currentIndex());
    // Also corrects the page after setSettings, which changes the provider while updates are held
    // back.
    m_pages->setCurrentIndex(pageOf(provider));
    // The combo of the other choice is disabled but keeps its text, so switching back loses
    // nothing.
    cbDriver->setEnabled(rbDriver->isChecked());
    cbDSN->setEnabled(rbDSN->isChecked());
    const QString text = connectionString();
    // What the dialog shows never holds the password in clear.
    eResult->setText(maskConnectionPasswords(text));
    // setText leaves the cursor at the end; moving it back shows a long string from its Provider
    // on.
    eResult->setCursorPosition(0);
    // libpq has defaults for everything (PG* variables, the local socket), as psql has.
    bool complete = true;
    // Only the driver or the source name is required here; server, port, database and user may
    // stay blank.
    if (provider == ConnectionSettings::Provider::Odbc)
        complete = !(rbDSN->isChecked() ? cbDSN : cbDriver)->currentText().isEmpty();
    else if (provider == ConnectionSettings::Provider::SQLite)
        complete = !eFile->text().trimmed().isEmpty();
    bTest->setEnabled(complete);
    bOK->setEnabled(complete);
}

void BuildConnectionDialog::chooseFile()
{
    QFileDialog dialog(this, QStringLiteral("SQLite Database File"));
    // AnyFile also accepts a name that does not exist yet, and AcceptOpen keeps the dialog from
    // asking whether to overwrite an existing file.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters({QStringLiteral("SQLite databases (*.db *.sqlite *.sqlite3 *.db3)"),
                           QStringLiteral("All files (*)")});
    const QString current = eFile->text().trimmed();
    if (!current.isEmpty()) {
        // A relative path is resolved against the program's working folder, so the dialog opens
        // where the file would be looked for.
        dialog.setDirectory(QFileInfo(current).absolutePath());
        dialog.selectFile(current);
    }
    // Cancel leaves the field as it was. Setting the text fires textChanged, which refreshes the
    // string and the buttons.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        eFile->setText(dialog.selectedFiles().constFirst());
}

void BuildConnectionDialog::testConnection()
{
    // Declared outside the try block because it is still needed afterwards for close().
    Connection connection;
    try {
        // Lives only inside the try block, so it is destroyed before either message box opens.
        const BusyCursor busy;
        connection.setConnectionString(connectionString());
        connection.open();
    } catch (...) {
        // The dialog stays open with its fields unchanged, so the user can correct them and test
        // again.
        errorBox(this, QStringLiteral("Test connection failed:\n%1").arg(currentExceptionText()));
        return;
    }
    // Closed before the message, so that the connection is not held while the user reads it; the
    // dialog hands back a string, not a connection.
    connection.close();
    informationBox(this, QStringLiteral("Test connection succeeded."), windowTitle());
}

bool EditConnectionString(QWidget *parent, QString &connectionString)
{
    BuildConnectionDialog dialog(parent);
    // The caller's string presets the fields and is written again only after OK; on Cancel it
    // stays untouched.
    dialog.setConnectionString(connectionString);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Composed anew from the fields even when nothing was edited: "Provider=ODBC;DSN=x" comes back
    // as "Provider=MSDASQL;Data Source=x;".
    connectionString = dialog.connectionString();
    return true;
}
