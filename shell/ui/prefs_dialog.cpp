/*
 * Builds a modal dialog over the SQL editor options, shows a hint for the control under the mouse,
 * and copies values between the options and the controls. The constructor enters each option
 * control in m_hints and installs the dialog as its event filter, so eventFilter can turn a mouse
 * event into text for lDesc. EditPreferences drives the sequence: setOptions before the dialog
 * runs, applyTo after OK. The dialog holds no reference to the options, so nothing the user
 * changes reaches them until applyTo runs.
 */
#include "shell/ui/prefs_dialog.h"

#include "session/data_module.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QToolTip>
#include <QVBoxLayout>

Tdlg_welk_Prefs::Tdlg_welk_Prefs(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dlg_welk_Prefs"));
    setWindowTitle(QStringLiteral("Preferences"));
    setModal(true);

    auto *group = new QGroupBox(QStringLiteral(" SQL Editor "), this);
    auto *boxes = new QVBoxLayout(group);
    // The target is a reference to the member pointer, so the call itself fills in cbxStopOnError
    // and the others. Boxes appear in the order of the calls. A new option also needs a line in
    // both setOptions and applyTo, or its box would show nothing stored and save nothing.
    const auto box = [&](QCheckBox *&target, const char *caption, const char *hint) {
        target = new QCheckBox(QLatin1String(caption), group);
        m_hints.insert(target, QLatin1String(hint));
        target->installEventFilter(this);
        boxes->addWidget(target);
    };
    box(cbxStopOnError,
        "Stop executing on error",
        "If this option is checked, script executing is interrupted if any error occured.");
    box(cbxOnlyErrors,
        "List only rows with errors",
        "Use this option to see only records with data errors. If checked, output filter will "
        "display only records with fileds where translation or conversion error occured.");
    box(cbxClearBuffer,
        "Clear Result Buffer on execution",
        "Clear Result Buffer before any action.");
    box(cbxFormat,
        "Column format",
        "Displays results of from data producing statements in column format.");
    box(cbxExtendBLOB,
        "Extend BLOB fields",
        "Normally first 80 chars of BLOB fields are displayed. This option forces to display 128 "
        "first chars.");
    box(cbxSQLE, "Open SQL Editor after connect", "Open SQL Editor after connect");
    box(cbxStandardKeys,
        "Standard editing keys (Ctrl+Z undoes)",
        "Ctrl+Z undoes and Ctrl+Y or Ctrl+Shift+Z redo, as in most programs. When unchecked, "
        "Ctrl+Z redoes and Alt+Backspace undoes.");

    // The seventh entry: a number, with its caption beside it; both show the hint.
    auto *timeoutRow = new QHBoxLayout;
    lCommandTimeout = new QLabel(QStringLiteral("Command timeout (seconds):"), group);
    eCommandTimeout = new QSpinBox(group);
    eCommandTimeout->setObjectName(QStringLiteral("eCommandTimeout"));
    // The upper end is one week, 604800 seconds. The minimum has to stay 0, because the special
    // text "none" is shown for whatever the minimum value is.
    eCommandTimeout->setRange(0, 7 * 24 * 3600);
    eCommandTimeout->setSpecialValueText(QStringLiteral("none"));
    lCommandTimeout->setBuddy(eCommandTimeout);
    const QString timeoutHint = QStringLiteral(
        "Seconds a statement may run before it is cancelled. 0 means no limit, for long "
        "statements such as CREATE INDEX on a big table.");
    for (QWidget *part :
         {static_cast<QWidget *>(lCommandTimeout), static_cast<QWidget *>(eCommandTimeout)}) {
        // Label and spin box are separate widgets with their own enter events, so each needs its
        // own entry and its own filter.
        m_hints.insert(part, timeoutHint);
        part->installEventFilter(this);
    }
    timeoutRow->addWidget(lCommandTimeout);
    timeoutRow->addWidget(eCommandTimeout);
    timeoutRow->addStretch(1);
    boxes->addLayout(timeoutRow);

    // The description box: info-tip colours, a picture on the left, the explanation.
    auto *description = new QFrame(this);
    description->setObjectName(QStringLiteral("DescriptionBox"));
    description->setFrameShape(QFrame::StyledPanel);
    description->setAutoFillBackground(true);
    QPalette tip = description->palette();
    tip.setColor(QPalette::Window, QToolTip::palette().color(QPalette::ToolTipBase));
    tip.setColor(QPalette::WindowText, QToolTip::palette().color(QPalette::ToolTipText));
    description->setPalette(tip);
    auto *picture = new QLabel(description);
    picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    picture->setAlignment(Qt::AlignTop);
    lDesc = new QLabel(QStringLiteral("Move cursor upon options to see item explanation"),
                       description);
    lDesc->setWordWrap(true);
    lDesc->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Room for four lines is reserved up front, since the hints are longer than the opening text
    // and the dialog cannot grow later. A line spacing of 16 pixels gives a minimum height of 64.
    const int lines = lDesc->fontMetrics().lineSpacing() * 4;
    lDesc->setMinimumHeight(lines);
    auto *descriptionLayout = new QHBoxLayout(description);
    descriptionLayout->addWidget(picture);
    descriptionLayout->addWidget(lDesc, 1);

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(description);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // A fixed size, wide enough for the longest caption and a few lines of explanation.
    setFixedSize(QSize(360, 0).expandedTo(sizeHint()));
    // The size must be fixed before this point, because rect() supplies the half width and height
    // subtracted from the screen's centre. Without a screen the position is left to the window
    // system.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Only looks at events and passes them all on to QDialog. Returning true here would swallow the
// mouse events the check boxes need. The last hint stays in the box when the mouse leaves a
// control, as no leave event is handled.
bool Tdlg_welk_Prefs::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Enter || event->type() == QEvent::MouseMove) {
        const auto hint = m_hints.constFind(watched);
        if (hint != m_hints.constEnd())
            lDesc->setText(*hint);
    }
    return QDialog::eventFilter(watched, event);
}

// Any non-zero option ticks its box, while FormatType is compared with 1, so a value of 2 leaves
// cbxFormat clear.
void Tdlg_welk_Prefs::setOptions(const TSessionOptions &options)
{
    cbxStopOnError->setChecked(options.StopOnError != 0);
    cbxOnlyErrors->setChecked(options.OnlyErrors != 0);
    cbxClearBuffer->setChecked(options.ClearBuffer != 0);
    cbxFormat->setChecked(options.FormatType == 1);
    cbxExtendBLOB->setChecked(options.ExtendBLOB != 0);
    cbxSQLE->setChecked(options.OpenSQLE != 0);
    // The spin box clamps to its range: a stored 700000 shows as 604800, and that is what applyTo
    // would hand back.
    eCommandTimeout->setValue(options.CommandTimeout);
    cbxStandardKeys->setChecked(options.StandardKeys != 0);
}

// Boxes are written as 0 or 1, so another non-zero value that ticked a box comes back as 1 after
// OK. Other members of the options are not touched.
void Tdlg_welk_Prefs::applyTo(TSessionOptions &options) const
{
    options.StopOnError = cbxStopOnError->isChecked() ? 1 : 0;
    options.OnlyErrors = cbxOnlyErrors->isChecked() ? 1 : 0;
    options.ClearBuffer = cbxClearBuffer->isChecked() ? 1 : 0;
    options.FormatType = cbxFormat->isChecked() ? 1 : 0;
    options.ExtendBLOB = cbxExtendBLOB->isChecked() ? 1 : 0;
    options.OpenSQLE = cbxSQLE->isChecked() ? 1 : 0;
    options.CommandTimeout = eCommandTimeout->value();
    options.StandardKeys = cbxStandardKeys->isChecked() ? 1 : 0;
}

bool EditPreferences(QWidget *parent, TSessionOptions &options)
{
    Tdlg_welk_Prefs dialog(parent);
    dialog.setOptions(options);
    // Leaving here on anything but OK, closing the window included, is what keeps the caller's
    // options unchanged.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    dialog.applyTo(options);
    return true;
}
