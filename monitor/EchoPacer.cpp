#include "monitor/EchoPacer.h"

#include <algorithm>

namespace quorlan {

EchoPacer::EchoPacer(EventLoop& loop, std::uint32_t echoesPerSecond)
    : loop_(loop), rate_(std::clamp<std::uint32_t>(echoesPerSecond, 1, MaxRate)), timer_(loop.createTimer()) {
    timer_->setOnTimer([this] { onTick(); });
}

EchoPacer::~EchoPacer() { timer_->setOnTimer(nullptr); }

void EchoPacer::setRate(std::uint32_t echoesPerSecond) {
    refill();  // what the old rate earned stays earned
    rate_ = std::clamp<std::uint32_t>(echoesPerSecond, 1, MaxRate);
    credit_ = std::min(credit_, creditCap());
    if (timer_->enabled()) arm();
}

// One tick's share rounded up to whole echoes, so that a share of 1.5 goes as 2, 1, 2, 1:
// the most that may go at once.
std::int64_t EchoPacer::creditCap() const {
    const std::int64_t share = static_cast<std::int64_t>(rate_) * 1'000'000;
    return std::max<std::int64_t>(1, (share + OneEcho - 1) / OneEcho) * OneEcho;
}

void EchoPacer::refill() {
    const auto now = loop_.now();
    if (!refilledAt_) {
        credit_ = creditCap();  // the first send goes at once
    } else {
        // Past a second the cap is reached anyway; the bound keeps the product in range.
        const auto ns = std::clamp<std::int64_t>((now - *refilledAt_).count(), 0, OneEcho);
        credit_ = std::min(creditCap(), credit_ + static_cast<std::int64_t>(rate_) * ns);
    }
    refilledAt_ = now;
}

void EchoPacer::request(Send send) {
    queue_.push_back(std::move(send));
    if (timer_->enabled()) return;  // the ticks take it in turn
    sendWhatMayGo();
    if (!queue_.empty() && !timer_->enabled()) arm();
}

void EchoPacer::clear() {
    queue_.clear();
    timer_->setEnabled(false);
}

void EchoPacer::sendWhatMayGo() {
    refill();
    while (!queue_.empty() && credit_ >= OneEcho) {
        credit_ -= OneEcho;
        Send send = std::move(queue_.front());
        queue_.pop_front();
        send();  // may queue more, or clear
    }
}

// The next tick comes when the credit reaches one echo; at 1,000 a second and above that
// is every millisecond, and the timer repeats without being set again.
void EchoPacer::arm() {
    const std::int64_t missing = std::max<std::int64_t>(0, OneEcho - credit_);
    const std::int64_t ns = (missing + rate_ - 1) / rate_;
    const auto ms = static_cast<std::uint32_t>(std::max<std::int64_t>(1, (ns + 999'999) / 1'000'000));
    if (timer_->enabled() && timer_->interval() == ms) return;
    timer_->setInterval(ms);
    timer_->setEnabled(true);
}

void EchoPacer::onTick() {
    sendWhatMayGo();
    if (queue_.empty()) {
        timer_->setEnabled(false);  // nobody waits: sleep until the next request
        return;
    }
    arm();
}

}  // namespace quorlan
