#pragma once

#include "platform/WindowOps.h"

class QMainWindow;
class QTabWidget;

namespace quorlan {

// The main window as the core sees it: its active page, its width, its message boxes
// and the bell.
class QtWindowShell : public WindowShell {
public:
    QtWindowShell(QMainWindow& window, QTabWidget& pages) : window_(window), pages_(pages) {}

    void setActivePage(Page page) override;
    int width() const override;
    void setWidth(int width) override;
    void showMessage(const std::string& text, const std::string& caption) override;
    void beep() override;

private:
    QMainWindow& window_;
    QTabWidget& pages_;
};

}  // namespace quorlan
