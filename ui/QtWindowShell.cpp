/*
 * Carries out the core's requests on the real window and its tabs, converting message texts for
 * display.
 */
#include "ui/QtWindowShell.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTabWidget>

#include "ui/DisplayText.h"

namespace quorlan {

void QtWindowShell::setActivePage(Page page) {
    // A page set by the program is no page change of the user's.
    const QSignalBlocker quiet(pages_);
    // The cast needs Page's values to follow the order of the tabs.
    pages_.setCurrentIndex(static_cast<int>(page));
}

int QtWindowShell::width() const { return window_.width(); }

void QtWindowShell::setWidth(int width) { window_.resize(width, window_.height()); }

void QtWindowShell::showMessage(const std::string& text, const std::string& caption) {
    QMessageBox box(QMessageBox::NoIcon, toDisplayText(caption), toDisplayText(text), QMessageBox::Ok,
                    &window_);
    box.setObjectName("MessageBox");
    // Blocks until the user closes the box, while events go on being handled.
    box.exec();
}

void QtWindowShell::beep() { QApplication::beep(); }

}  // namespace quorlan
