#pragma once

#include <cstdint>
#include <functional>

namespace quorlan {

// A timer with the semantics the monitor chain relies on:
//  - it fires only while enabled, with a handler set and a non-zero interval;
//  - setting Enabled or Interval to the value it already has changes nothing;
//  - enabling starts a full interval, disabling discards the countdown;
//  - a new interval on an enabled timer restarts the countdown.
// It repeats every interval while enabled. Backends supply the countdown.
class Timer {
public:
    using Handler = std::function<void()>;

    virtual ~Timer() = default;

    void setEnabled(bool on);
    bool enabled() const { return enabled_; }
    void setInterval(std::uint32_t ms);
    std::uint32_t interval() const { return interval_; }
    void setOnTimer(Handler handler) { handler_ = std::move(handler); }

protected:
    // Start a fresh repeating countdown of `ms` (never 0), replacing any running one.
    virtual void startCountdown(std::uint32_t ms) = 0;
    virtual void stopCountdown() = 0;
    // Backends call this each time the countdown elapses.
    void elapsed();

private:
    void restart();

    bool enabled_ = false;
    std::uint32_t interval_ = 1000;  // the platform default
    Handler handler_;
};

}  // namespace quorlan
