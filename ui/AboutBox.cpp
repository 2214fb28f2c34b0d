/*
 * Builds the About dialog: a sunken frame with the icon, name and version, and an OK button below
 * it that accepts the dialog. Everything is placed by fixed pixel positions in a window of fixed
 * size, without a layout, so a longer text or a larger font needs new numbers.
 */
#include "ui/AboutBox.h"

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "ui/ProgramIcon.h"

namespace quorlan {

AboutBox::AboutBox(QWidget* parent)
    : QDialog(parent), programIcon_(nullptr), okButton_(new QPushButton(QStringLiteral("OK"), this)) {
    setObjectName("AboutBox");
    setWindowTitle(QStringLiteral("About"));
    // CustomizeWindowHint drops the default title bar buttons, leaving just those named here.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setFixedSize(298, 273);
    // Set before the labels are made, because adjustSize() measures them with the font they
    // inherit.
    QFont designFont = font();
    designFont.setPointSize(8);
    setFont(designFont);

    auto* panel = new QFrame(this);
    panel->setObjectName("panel");
    // Lowered outside, raised inside.
    panel->setFrameShape(QFrame::Box);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setGeometry(8, 8, 281, 233);

    programIcon_ = new QLabel(panel);
    programIcon_->setObjectName("programIcon");
    programIcon_->setGeometry(16, 24, 32, 32);
    programIcon_->setScaledContents(true);
    // Qualified because the member function programIcon() hides the free function of the same
    // name.
    programIcon_->setPixmap(quorlan::programIcon().pixmap(32, 32));

    auto* name = new QLabel(QStringLiteral("Quorlan"), panel);
    name->setObjectName("productName");
    name->move(88, 8);
    name->adjustSize();
    auto* version = new QLabel(QStringLiteral("Version 1.0"), panel);
    version->setObjectName("version");
    version->move(88, 32);
    version->adjustSize();

    okButton_->setObjectName("okButton");
    // Centred, as 111 + 75 / 2 is about half of 298, and just below the panel, which ends at 8 +
    // 233 = 241.
    okButton_->setGeometry(111, 244, 75, 25);
    okButton_->setDefault(true);
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace quorlan
