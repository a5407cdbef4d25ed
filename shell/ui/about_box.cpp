/*
 * Builds a modal box from fixed product texts and from system facts read once, when the box is
 * constructed. The constructor does all the work: it creates the labels, nests the layouts and
 * connects the OK button.
 */
#include "shell/ui/about_box.h"

#include "common/ui/main_images.h"
#include "shell/about_info.h"
#include "shell/main_window_rules.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSysInfo>
#include <QVBoxLayout>

Tdlg_welk_About::Tdlg_welk_About(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About %1").arg(QLatin1String(ProductName)));
    setModal(true);

    auto *picture = new QLabel(this);
    picture->setPixmap(applicationIcon().pixmap(48, 48));
    picture->setAlignment(Qt::AlignTop);

    auto *product = new QLabel(QLatin1String(ProductName), this);
    QFont big = product->font();
    // Scaled from the current font, so it follows the user's setting: 10 points become 18.
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    product->setFont(big);
    auto *version
        = new QLabel(QStringLiteral("Version %1").arg(QLatin1String(WELKOR_VERSION)), this);
    auto *purpose = new QLabel(QStringLiteral("Administration tool for SQL databases"), this);

    // The program has no public home yet: no address is shown rather than a made-up one.
    auto *facts = new QFormLayout;
    facts->addRow(QStringLiteral("System:"), new QLabel(QSysInfo::prettyProductName(), this));
    facts->addRow(QStringLiteral("Physical memory:"),
                  new QLabel(memorySizeText(physicalMemoryBytes()), this));

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    // Created without a parent, as are `facts` and `top`; each is taken over by the layout it is
    // added to, and the last one belongs to the dialog.
    auto *text = new QVBoxLayout;
    text->addWidget(product);
    text->addWidget(version);
    text->addWidget(purpose);
    text->addSpacing(8);
    text->addWidget(line);
    text->addLayout(facts);

    auto *top = new QHBoxLayout;
    top->addWidget(picture);
    top->addSpacing(12);
    top->addLayout(text, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(8);
    layout->addWidget(buttons);
    // Ties the dialog to the size its contents ask for, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
