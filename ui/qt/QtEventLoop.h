#pragma once

#include <QObject>

#include "platform/EventLoop.h"

namespace quorlan {

// The program's event loop: Qt's, seen through the core's small interface.
class QtEventLoop : public EventLoop {
public:
    QtEventLoop();
    ~QtEventLoop() override;

    std::unique_ptr<Timer> createTimer() override;
    void post(Callback fn) override;
    std::unique_ptr<FdWatch> watchReadable(int fd, Callback onReady) override;
    std::unique_ptr<FdWatch> watchWritable(int fd, Callback onReady) override;
    std::chrono::nanoseconds now() const override;

private:
    QObject context_;  // posted calls die with the loop
};

}  // namespace quorlan
