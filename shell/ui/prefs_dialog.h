#pragma once

#include <QDialog>
#include <QHash>

class QCheckBox;
class QLabel;
class QSpinBox;
struct TSessionOptions;

// The preferences dialog: the six options of the SQL editors and the command timeout, each
// explained in the description box while the mouse is over it.
class Tdlg_welk_Prefs : public QDialog
{
    Q_OBJECT

public:
    explicit Tdlg_welk_Prefs(QWidget *parent = nullptr);

    // Ticks each box from its option; cbxFormat exactly when FormatType is 1.
    void setOptions(const TSessionOptions &options);
    // Copies every box back into its option; FormatType 1 when cbxFormat is ticked, else 0.
    void applyTo(TSessionOptions &options) const;

    QCheckBox *cbxStopOnError = nullptr;
    QCheckBox *cbxOnlyErrors = nullptr;
    QCheckBox *cbxClearBuffer = nullptr;
    QCheckBox *cbxFormat = nullptr;
    QCheckBox *cbxExtendBLOB = nullptr;
    QCheckBox *cbxSQLE = nullptr;
    QCheckBox *cbxStandardKeys = nullptr;
    QSpinBox *eCommandTimeout = nullptr; // seconds, 0: no limit
    QLabel *lCommandTimeout = nullptr;
    QLabel *lDesc = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QHash<QObject *, QString> m_hints;
};

// Edits the options; true when the dialog was closed with OK (the options then hold the
// boxes), false on Cancel (the options are left as they were).
bool EditPreferences(QWidget *parent, TSessionOptions &options);
