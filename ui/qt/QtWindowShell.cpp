#include "ui/qt/QtWindowShell.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTabWidget>

#include "ui/DisplayText.h"

namespace quorlan {

QtWindowShell::QtWindowShell(QMainWindow& window, QTabWidget& pages, Alert alert)
    : window_(window), pages_(pages), alert_(std::move(alert)) {
    if (!alert_) alert_ = [](QWidget* w) { QApplication::alert(w); };
}

void QtWindowShell::setActivePage(Page page) {
    // A page set by the program is no page change of the user's.
    const QSignalBlocker quiet(pages_);
    pages_.setCurrentIndex(static_cast<int>(page));
}

int QtWindowShell::width() const { return window_.width(); }

void QtWindowShell::setWidth(int width) { window_.resize(width, window_.height()); }

void QtWindowShell::showMessage(const std::string& text, const std::string& caption) {
    QMessageBox box(QMessageBox::NoIcon, toDisplayText(caption), toDisplayText(text), QMessageBox::Ok,
                    &window_);
    box.setObjectName("MessageBox");
    // So that a command in the text (the permission to ping) can be copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

// The monitor beeps for a site that went DOWN and for nothing else. A user looking at
// another window may not hear it, so the desktop also marks the window as wanting
// attention (until it is activated).
void QtWindowShell::beep() {
    QApplication::beep();
    if (!window_.isActiveWindow()) alert_(&window_);
}

}  // namespace quorlan
