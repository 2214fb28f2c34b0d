/*
 * Asks a yes/no question in a modal box and blocks until it is answered.
 */
#include "ui/qt/QtQuestions.h"

#include <QMessageBox>

#include "ui/DisplayText.h"

namespace quorlan {

bool QtQuestions::askYesNo(const std::string& text, const std::string& caption) {
    QMessageBox box(QMessageBox::NoIcon, toDisplayText(caption), toDisplayText(text),
                    QMessageBox::Yes | QMessageBox::No, parent_);
    box.setDefaultButton(QMessageBox::Yes);
    // Closing the box or pressing Escape counts as No.
    return box.exec() == QMessageBox::Yes;
}

}  // namespace quorlan
