#pragma once

#include <chrono>
#include <cstdint>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "platform/EventLoop.h"

namespace quorlan {

// Spaces the echo requests of many visits evenly at a rate, so that a long list never
// bursts onto a WAN link: from 1,000 a second on, a few go at each tick of a timer of 1, 2
// or 5 ms (each 10 ms then holds whole ticks: never more than the rate's share), since a
// wake-up per echo costs more than the echo; below, a tick comes when the next may go. A tick a little late (a busy loop) sends what
// its lateness earned, up to two ticks' share, so that the rate holds; after a longer
// stall the time lost stays lost, nothing bursts to catch up, and no 10 ms ever carries
// more than the rate's share. The one timer sleeps while nothing waits.
class EchoPacer {
public:
    using Send = std::function<void()>;
    // A send that may find it has nothing to send any more (its trace ended): false then,
    // and its turn costs none of the rate.
    using TrySend = std::function<bool()>;
    static constexpr std::uint32_t DefaultRate = 1000;  // echoes a second
    static constexpr std::uint32_t MaxRate = 20'000;
    // From 1,000 a second on, a tick carries at least this many where its timer allows.
    static constexpr std::uint32_t EchoesPerTick = 4;

    explicit EchoPacer(EventLoop& loop, std::uint32_t echoesPerSecond = DefaultRate);
    ~EchoPacer();
    EchoPacer(const EchoPacer&) = delete;
    EchoPacer& operator=(const EchoPacer&) = delete;

    // Takes effect at the next send; clamped to 1..MaxRate.
    void setRate(std::uint32_t echoesPerSecond);
    std::uint32_t rate() const { return rate_; }

    // Runs `send` now when the rate allows it and nothing waits; otherwise queues it
    // behind the others for a later tick.
    void request(Send send);
    // The same for a send of another user of the rate (a trace), which clear() keeps.
    void requestKept(TrySend send);
    // Drops every queued send of request(): the monitor restarts.
    void clear();

private:
    // Credit is counted in billionths of an echo: a second of rate adds rate * 10^9.
    static constexpr std::int64_t OneEcho = 1'000'000'000;

    void onTick();
    std::uint32_t tickMs() const;
    void refill();
    std::int64_t tickShare() const;
    std::int64_t creditCap() const;
    void sendWhatMayGo();
    bool windowFull(std::int64_t ms);
    void countSend(std::int64_t ms);
    void arm();

    // Sends in each of the last 10 milliseconds, by millisecond number modulo 10.
    static constexpr std::size_t WindowMs = 10;
    std::array<std::int64_t, WindowMs> windowMsOf_{};
    std::array<std::uint32_t, WindowMs> windowSends_{};

    EventLoop& loop_;
    std::uint32_t rate_;
    std::unique_ptr<Timer> timer_;
    struct Queued {
        Send send;         // the monitor's
        TrySend trySend;  // another user's, kept by clear()
    };
    void enqueue(Queued queued);

    std::deque<Queued> queue_;
    std::int64_t credit_ = 0;
    std::optional<std::chrono::nanoseconds> refilledAt_;
};

}  // namespace quorlan
