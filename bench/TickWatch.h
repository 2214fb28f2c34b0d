#pragma once

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/EventLoop.h"

namespace quorlan::bench {

// The longest gap between ticks of a 1 ms timer: how long the loop was held.
struct TickWatch {
    explicit TickWatch(EventLoop& loop) : loop_(loop), timer_(loop.createTimer()) {
        timer_->setInterval(1);
        timer_->setOnTimer([this] {
            const std::chrono::nanoseconds now = loop_.now();
            longest = std::max(longest, now - last_);
            last_ = now;
        });
    }
    void start() {
        last_ = loop_.now();
        longest = {};
        timer_->setEnabled(true);
    }
    void stop() {
        timer_->setEnabled(false);
        longest = std::max(longest, loop_.now() - last_);
    }
    std::chrono::nanoseconds longest{};

private:
    EventLoop& loop_;
    std::unique_ptr<Timer> timer_;
    std::chrono::nanoseconds last_{};
};

}  // namespace quorlan::bench
