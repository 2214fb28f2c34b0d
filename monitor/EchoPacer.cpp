#include "monitor/EchoPacer.h"

#include <algorithm>

namespace quorlan {

EchoPacer::EchoPacer(EventLoop& loop, std::chrono::nanoseconds spacing)
    : loop_(loop),
      spacing_(spacing),
      spacingMs_(static_cast<std::uint32_t>(
          std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(spacing).count()))),
      timer_(loop.createTimer()) {
    timer_->setInterval(spacingMs_);
    timer_->setOnTimer([this] { onTick(); });
}

EchoPacer::~EchoPacer() { timer_->setOnTimer(nullptr); }

bool EchoPacer::mayGo(std::chrono::nanoseconds now) const { return !lastSend_ || now - *lastSend_ >= spacing_; }

void EchoPacer::request(Send send) {
    // While the ticks run, every send waits for one; an idle pacer sends at once and
    // starts them.
    if (!timer_->enabled() && mayGo(loop_.now())) {
        lastSend_ = loop_.now();
        timer_->setInterval(spacingMs_);
        timer_->setEnabled(true);
        send();
        return;
    }
    queue_.push_back(std::move(send));
    if (!timer_->enabled()) arm();
}

void EchoPacer::clear() {
    queue_.clear();
    timer_->setEnabled(false);
}

void EchoPacer::arm() {
    // Started anew only after an idle spell: the first tick comes a spacing after the
    // last send.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*lastSend_ + spacing_ - loop_.now()).count();
    timer_->setInterval(static_cast<std::uint32_t>(std::max<std::int64_t>(left, 1)));
    timer_->setEnabled(true);
}

void EchoPacer::onTick() {
    if (queue_.empty()) {
        timer_->setEnabled(false);  // a tick with nobody waiting ends the run of ticks
        return;
    }
    // One per tick of a repeating timer: its ticks keep their schedule however late one
    // of them comes, so the rate holds at one a spacing, and a late tick never sends a
    // burst to catch up.
    if (timer_->interval() != spacingMs_) timer_->setInterval(spacingMs_);
    Send send = std::move(queue_.front());
    queue_.pop_front();
    lastSend_ = loop_.now();
    send();  // may queue more, or clear
}

}  // namespace quorlan
