#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace quorlan {

// "About": the program's icon, name and version. Closing by the frame equals OK.
class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent);

    QLabel* programIcon() const { return ProgramIcon_; }
    QPushButton* okButton() const { return OKButton_; }

private:
    QLabel* ProgramIcon_;
    QPushButton* OKButton_;
};

}  // namespace quorlan
