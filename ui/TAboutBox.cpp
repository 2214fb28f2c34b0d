/*
 * Lays out a small fixed-size dialog by pixel position, with a framed panel of icon and labels
 * above an OK button that accepts it.
 */
#include "ui/TAboutBox.h"

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "ui/ProgramIcon.h"

namespace quorlan {

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent), ProgramIcon_(nullptr), OKButton_(new QPushButton(QStringLiteral("OK"), this)) {
    setObjectName("AboutBox");
    setWindowTitle(QStringLiteral("About"));
    // CustomizeWindowHint drops the default title bar buttons, so the title and the close button
    // have to be asked for by name.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setFixedSize(298, 273);
    QFont designFont = font();
    designFont.setPointSize(8);
    setFont(designFont);

    auto* panel = new QFrame(this);
    panel->setObjectName("Panel1");
    // Lowered outside, raised inside.
    panel->setFrameShape(QFrame::Box);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setGeometry(8, 8, 281, 233);

    ProgramIcon_ = new QLabel(panel);
    ProgramIcon_->setObjectName("ProgramIcon");
    ProgramIcon_->setGeometry(16, 24, 32, 32);
    ProgramIcon_->setScaledContents(true);
    // The namespace is spelled out because the class's own programIcon(), which returns the label,
    // would hide the free function here.
    ProgramIcon_->setPixmap(quorlan::programIcon().pixmap(32, 32));

    auto* name = new QLabel(QStringLiteral("Quorlan"), panel);
    name->setObjectName("ProductName");
    name->move(88, 8);
    name->adjustSize();
    auto* version = new QLabel(QStringLiteral("Version 1.0"), panel);
    version->setObjectName("Version");
    version->move(88, 32);
    version->adjustSize();

    OKButton_->setObjectName("OKButton");
    // Centred by hand: (298 - 75) / 2 gives 111, and the panel above ends at 8 + 233 = 241.
    OKButton_->setGeometry(111, 244, 75, 25);
    OKButton_->setDefault(true);
    connect(OKButton_, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace quorlan
