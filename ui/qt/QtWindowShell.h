#pragma once

#include <functional>

#include "state/WindowOps.h"

class QWidget;

class QMainWindow;
class QTabWidget;

namespace quorlan {

// The main window as the core sees it: its active page, its width, its message boxes
// and the bell.
class QtWindowShell : public WindowShell {
public:
    // Marks a window as wanting attention; QApplication::alert unless a test listens.
    using Alert = std::function<void(QWidget* window)>;

    QtWindowShell(QMainWindow& window, QTabWidget& pages, Alert alert = {});

    void setActivePage(Page page) override;
    int width() const override;
    void setWidth(int width) override;
    void showMessage(const std::string& text, const std::string& caption) override;
    void beep() override;

private:
    QMainWindow& window_;
    QTabWidget& pages_;
    Alert alert_;
};

}  // namespace quorlan
