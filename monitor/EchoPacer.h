#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "platform/EventLoop.h"

namespace quorlan {

// Spaces the echo requests of many visits evenly, so that a long list never bursts onto
// a WAN link: one send per tick of a repeating 1 ms timer (1,000 a second), in the order
// asked.
class EchoPacer {
public:
    using Send = std::function<void()>;

    explicit EchoPacer(EventLoop& loop, std::chrono::nanoseconds spacing = std::chrono::milliseconds(1));
    ~EchoPacer();
    EchoPacer(const EchoPacer&) = delete;
    EchoPacer& operator=(const EchoPacer&) = delete;

    // Runs `send` now when the pacer is idle (no ticks running, the last send a spacing
    // ago or more); otherwise queues it behind the others for a later tick.
    void request(Send send);
    // Drops every queued send.
    void clear();

private:
    void onTick();
    bool mayGo(std::chrono::nanoseconds now) const;
    void arm();

    EventLoop& loop_;
    std::chrono::nanoseconds spacing_;
    std::uint32_t spacingMs_;  // the ticks' interval
    std::unique_ptr<Timer> timer_;
    std::deque<Send> queue_;
    std::optional<std::chrono::nanoseconds> lastSend_;
};

}  // namespace quorlan
