/*
 * Routes both setters through restart, which stops the countdown and begins a full interval only
 * when the timer is enabled and the interval is non-zero.
 */
#include "platform/Timer.h"

namespace quorlan {

void Timer::setEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    restart();
}

void Timer::setInterval(std::uint32_t ms) {
    if (ms == interval_) return;
    interval_ = ms;
    restart();
}

void Timer::restart() {
    stopCountdown();
    if (enabled_ && interval_ != 0) startCountdown(interval_);
}

void Timer::elapsed() {
    if (enabled_ && interval_ != 0 && handler_) handler_();
}

}  // namespace quorlan
