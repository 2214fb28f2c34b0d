/*
 * Implements the core's timers, descriptor watches and posted calls on Qt's event loop. The timer
 * and watch objects belong to the caller, and destroying one ends its callbacks.
 */
#include "ui/qt/QtEventLoop.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

namespace quorlan {

namespace {

class QtTimer : public Timer {
public:
    QtTimer() {
        // Coarse timers may fire up to 5 % early; the delays are user-visible figures.
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { elapsed(); });
    }

protected:
    // Uncapped, 3000000000 ms would become the negative int -1294967296.
    void startCountdown(std::uint32_t ms) override {
        // QTimer takes an int; longer intervals (negative settings read as unsigned)
        // are held at its maximum, about 24.8 days.
        timer_.start(static_cast<int>(std::min<std::uint32_t>(ms, 0x7fffffff)));
    }
    void stopCountdown() override { timer_.stop(); }

private:
    QTimer timer_;
};

// The notifier fires again for as long as the descriptor stays ready, so a write watch should
// exist only while data waits to be sent. Destroying the watch does not close the descriptor.
class QtFdWatch : public FdWatch {
public:
    QtFdWatch(int fd, QSocketNotifier::Type type, EventLoop::Callback onReady)
        : notifier_(fd, type), onReady_(std::move(onReady)) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { onReady_(); });
    }

private:
    QSocketNotifier notifier_;
    EventLoop::Callback onReady_;
};

}  // namespace

QtEventLoop::QtEventLoop() = default;
QtEventLoop::~QtEventLoop() = default;

std::unique_ptr<Timer> QtEventLoop::createTimer() { return std::make_unique<QtTimer>(); }

// Queued even when called from the loop's own thread, so fn never runs inside the caller.
void QtEventLoop::post(Callback fn) {
    QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection);
}

std::unique_ptr<FdWatch> QtEventLoop::watchReadable(int fd, Callback onReady) {
    return std::make_unique<QtFdWatch>(fd, QSocketNotifier::Read, std::move(onReady));
}

std::unique_ptr<FdWatch> QtEventLoop::watchWritable(int fd, Callback onReady) {
    return std::make_unique<QtFdWatch>(fd, QSocketNotifier::Write, std::move(onReady));
}

// Only differences between two readings mean anything; changes to the wall clock do not affect
// them.
std::chrono::nanoseconds QtEventLoop::now() const {
    return std::chrono::steady_clock::now().time_since_epoch();
}

}  // namespace quorlan
