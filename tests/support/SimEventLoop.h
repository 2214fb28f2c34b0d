#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/EventLoop.h"

namespace quorlan::test {

// Simulated time: the test moves a fake monotonic clock, and due timers and posted calls
// run in order. No sleeping, no threads.
class SimEventLoop : public EventLoop {
public:
    SimEventLoop();
    ~SimEventLoop() override;

    std::unique_ptr<Timer> createTimer() override;
    void post(Callback fn) override;
    std::unique_ptr<FdWatch> watchReadable(int fd, Callback onReady) override;
    std::unique_ptr<FdWatch> watchWritable(int fd, Callback onReady) override;
    std::chrono::nanoseconds now() const override { return now_; }

    // Runs everything due up to now + ms, in time order, posted calls first at each instant.
    void advance(std::int64_t ms);
    // Moves the clock on by `ms` with nothing run, as a loop busy elsewhere would: what
    // fell due meanwhile runs late, at the next advance or runReady.
    void stall(std::int64_t ms) { now_ += std::chrono::milliseconds(ms); }
    // Runs posted calls and timers due at the current instant.
    void runReady();
    // Milliseconds since the loop was made.
    std::int64_t elapsedMs() const;
    // Number of timers currently counting down.
    int armedTimers() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::chrono::nanoseconds now_{std::chrono::seconds(1000)};
    std::chrono::nanoseconds start_;
    std::deque<Callback> posted_;
    friend class SimTimer;
};

}  // namespace quorlan::test
