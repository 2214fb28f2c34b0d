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

// The shortest tick of 1, 2 or 5 ms that carries EchoesPerTick; 1 ms below 1,000 a second,
// where ticks come when the next echo may go.
std::uint32_t EchoPacer::tickMs() const {
    if (rate_ < 1000) return 1;
    for (const std::uint32_t ms : {1u, 2u})
        if (rate_ * ms >= EchoesPerTick * 1000) return ms;
    return 5;
}

// A tick's share rounded up to whole echoes, so that a share of 1.5 goes as 2, 1, 2, 1.
std::int64_t EchoPacer::tickShare() const {
    const std::int64_t share = static_cast<std::int64_t>(rate_) * tickMs() * 1'000'000;
    return std::max<std::int64_t>(1, (share + OneEcho - 1) / OneEcho) * OneEcho;
}

// The most that may go at once: two ticks' share, for a tick that came late.
std::int64_t EchoPacer::creditCap() const { return 2 * tickShare(); }

// True when the last 10 ms, this one included, already had the rate's share (rounded up).
bool EchoPacer::windowFull(std::int64_t ms) {
    const std::uint32_t share = (rate_ * WindowMs + 999) / 1000;
    std::uint32_t sent = 0;
    for (std::size_t i = 0; i < WindowMs; ++i)
        if (windowMsOf_[i] > ms - static_cast<std::int64_t>(WindowMs)) sent += windowSends_[i];
    return sent >= share;
}

void EchoPacer::countSend(std::int64_t ms) {
    const auto slot = static_cast<std::size_t>(ms % static_cast<std::int64_t>(WindowMs));
    if (windowMsOf_[slot] != ms) {
        windowMsOf_[slot] = ms;
        windowSends_[slot] = 0;
    }
    ++windowSends_[slot];
}

void EchoPacer::refill() {
    const auto now = loop_.now();
    if (!refilledAt_) {
        credit_ = creditCap();  // the first sends go at once
    } else {
        // Past a second the cap is reached anyway; the bound keeps the product in range.
        const auto ns = std::clamp<std::int64_t>((now - *refilledAt_).count(), 0, OneEcho);
        credit_ = std::min(creditCap(), credit_ + static_cast<std::int64_t>(rate_) * ns);
    }
    refilledAt_ = now;
}

void EchoPacer::request(Send send) { enqueue({std::move(send), nullptr}); }

void EchoPacer::requestKept(TrySend send) { enqueue({nullptr, std::move(send)}); }

void EchoPacer::enqueue(Queued queued) {
    queue_.push_back(std::move(queued));
    if (timer_->enabled()) return;  // the ticks take it in turn
    // After a rest one tick's share goes at once; a second is for late ticks only.
    refill();
    credit_ = std::min(credit_, tickShare());
    sendWhatMayGo();
    if (!queue_.empty() && !timer_->enabled()) arm();
}

void EchoPacer::clear() {
    std::erase_if(queue_, [](const Queued& q) { return !q.trySend; });
    if (queue_.empty()) timer_->setEnabled(false);
}

void EchoPacer::sendWhatMayGo() {
    refill();
    const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(loop_.now()).count();
    while (!queue_.empty() && credit_ >= OneEcho && !windowFull(ms)) {
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        if (next.trySend) {
            if (!next.trySend()) continue;  // nothing went: the turn passes to the next
            credit_ -= OneEcho;
            countSend(ms);
            continue;
        }
        credit_ -= OneEcho;
        countSend(ms);
        next.send();  // may queue more, or clear
    }
}

// From 1,000 a second on the ticks come tickMs() apart, and the timer repeats without being
// set again; below, the next comes when the credit reaches one echo.
void EchoPacer::arm() {
    const std::int64_t missing = std::max<std::int64_t>(0, OneEcho - credit_);
    const std::int64_t ns = (missing + rate_ - 1) / rate_;
    const auto ms = rate_ >= 1000 ? tickMs()
                                  : static_cast<std::uint32_t>(std::max<std::int64_t>(1, (ns + 999'999) / 1'000'000));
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
