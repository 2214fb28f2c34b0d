#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

namespace quorlan::test {

// Closes every modal window that opens while it lives, after letting `inspect` look at
// it, so that a test can go through code that runs a modal loop.
class ModalWatcher {
public:
    using Inspect = std::function<void(QWidget* modal)>;

    explicit ModalWatcher(Inspect inspect = {}) : inspect_(std::move(inspect)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible()) return;
            ++seen_;
            if (inspect_) inspect_(modal);
            modal->close();
        });
        timer_.start(5);
    }

    int seen() const { return seen_; }

private:
    Inspect inspect_;
    QTimer timer_;
    int seen_ = 0;
};

}  // namespace quorlan::test
