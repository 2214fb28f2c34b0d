#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace quorlan {

// "About": the program's icon, name and version. Closing by the frame equals OK.
class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget* parent);

    QLabel* programIcon() const { return programIcon_; }
    QPushButton* okButton() const { return okButton_; }

private:
    QLabel* programIcon_;
    QPushButton* okButton_;
};

}  // namespace quorlan
