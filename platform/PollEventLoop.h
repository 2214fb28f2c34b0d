#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/EventLoop.h"

namespace quorlan {

// A headless event loop on poll(): for command-line tools, benchmarks and tests that
// need real sockets and real time without Qt. Single-threaded, like the window's loop.
class PollEventLoop : public EventLoop {
public:
    PollEventLoop();
    ~PollEventLoop() override;
    PollEventLoop(const PollEventLoop&) = delete;
    PollEventLoop& operator=(const PollEventLoop&) = delete;

    std::unique_ptr<Timer> createTimer() override;
    void post(Callback fn) override;
    std::unique_ptr<FdWatch> watchReadable(int fd, Callback onReady) override;
    std::unique_ptr<FdWatch> watchWritable(int fd, Callback onReady) override;
    std::chrono::nanoseconds now() const override;

    // One turn: the calls posted before it, the timers due, then the ready descriptors,
    // waiting for them at most `maxWait` (less when a timer falls due sooner).
    void runOnce(std::chrono::nanoseconds maxWait);
    // Turns until `done` holds or `limit` has passed; returns whether `done` holds.
    bool runUntil(const std::function<bool()>& done, std::chrono::nanoseconds limit);
    void runFor(std::chrono::nanoseconds span);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorlan
