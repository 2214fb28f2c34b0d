#include "monitor/EchoPacer.h"

#include <algorithm>

namespace quorlan {

EchoPacer::EchoPacer(EventLoop& loop, std::chrono::nanoseconds spacing)
    : loop_(loop), spacing_(spacing), timer_(loop.createTimer()) {
    timer_->setOnTimer([this] { onTick(); });
}

EchoPacer::~EchoPacer() { timer_->setOnTimer(nullptr); }

bool EchoPacer::mayGo(std::chrono::nanoseconds now) const { return !lastSend_ || now - *lastSend_ >= spacing_; }

void EchoPacer::request(Send send) {
    if (queue_.empty() && mayGo(loop_.now())) {
        lastSend_ = loop_.now();
        send();
        return;
    }
    queue_.push_back(std::move(send));
    if (queue_.size() == 1) arm();
}

void EchoPacer::clear() {
    queue_.clear();
    timer_->setEnabled(false);
}

void EchoPacer::arm() {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*lastSend_ + spacing_ - loop_.now()).count();
    timer_->setEnabled(false);
    timer_->setInterval(static_cast<std::uint32_t>(std::max<std::int64_t>(left, 1)));
    timer_->setEnabled(true);
}

void EchoPacer::onTick() {
    timer_->setEnabled(false);
    if (queue_.empty()) return;
    // One per tick: a late tick never sends a burst to catch up.
    if (mayGo(loop_.now())) {
        Send send = std::move(queue_.front());
        queue_.pop_front();
        lastSend_ = loop_.now();
        send();  // may queue more, or clear
    }
    if (!queue_.empty() && !timer_->enabled()) arm();
}

}  // namespace quorlan
