#include "platform/PollEventLoop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

namespace quorlan {

using Clock = std::chrono::nanoseconds;

namespace {

Clock monotonicNow() { return std::chrono::steady_clock::now().time_since_epoch(); }

// Slots outlive their owners while a turn holds them, so a callback may free any timer
// or watch, its own included.
struct TimerSlot {
    bool alive = true;
    bool armed = false;
    Clock due{};
    Clock period{};
    std::function<void()> fire;
};

struct WatchSlot {
    bool alive = true;
    int fd = -1;
    short events = POLLIN;
    EventLoop::Callback onReady;
};

}  // namespace

struct PollEventLoop::State {
    std::deque<Callback> posted;
    std::vector<std::shared_ptr<TimerSlot>> timers;
    std::vector<std::shared_ptr<WatchSlot>> watches;
};

namespace {

template <typename Slot>
void forget(std::vector<std::shared_ptr<Slot>>& slots, const std::shared_ptr<Slot>& slot) {
    slots.erase(std::remove(slots.begin(), slots.end(), slot), slots.end());
}

class PollTimer : public Timer {
public:
    explicit PollTimer(std::shared_ptr<PollEventLoop::State> state)
        : state_(state), slot_(std::make_shared<TimerSlot>()) {
        slot_->fire = [this] { elapsed(); };
        state->timers.push_back(slot_);
    }
    ~PollTimer() override {
        slot_->alive = false;
        if (auto state = state_.lock()) forget(state->timers, slot_);
    }

protected:
    void startCountdown(std::uint32_t ms) override {
        slot_->armed = true;
        slot_->period = std::chrono::milliseconds(ms);
        slot_->due = monotonicNow() + slot_->period;
    }
    void stopCountdown() override { slot_->armed = false; }

private:
    std::weak_ptr<PollEventLoop::State> state_;
    std::shared_ptr<TimerSlot> slot_;
};

class PollWatch : public FdWatch {
public:
    PollWatch(std::shared_ptr<PollEventLoop::State> state, int fd, short events, EventLoop::Callback onReady)
        : state_(state), slot_(std::make_shared<WatchSlot>()) {
        slot_->fd = fd;
        slot_->events = events;
        slot_->onReady = std::move(onReady);
        state->watches.push_back(slot_);
    }
    ~PollWatch() override {
        slot_->alive = false;
        if (auto state = state_.lock()) forget(state->watches, slot_);
    }

private:
    std::weak_ptr<PollEventLoop::State> state_;
    std::shared_ptr<WatchSlot> slot_;
};

}  // namespace

PollEventLoop::PollEventLoop() : state_(std::make_shared<State>()) {}
PollEventLoop::~PollEventLoop() = default;

std::unique_ptr<Timer> PollEventLoop::createTimer() { return std::make_unique<PollTimer>(state_); }

void PollEventLoop::post(Callback fn) { state_->posted.push_back(std::move(fn)); }

std::unique_ptr<FdWatch> PollEventLoop::watchReadable(int fd, Callback onReady) {
    return std::make_unique<PollWatch>(state_, fd, POLLIN, std::move(onReady));
}

std::unique_ptr<FdWatch> PollEventLoop::watchWritable(int fd, Callback onReady) {
    return std::make_unique<PollWatch>(state_, fd, POLLOUT, std::move(onReady));
}

Clock PollEventLoop::now() const { return monotonicNow(); }

void PollEventLoop::runOnce(Clock maxWait) {
    auto state = state_;
    // Calls posted while these run wait for the next turn.
    std::deque<Callback> posted;
    posted.swap(state->posted);
    for (auto& fn : posted) fn();

    bool ranSomething = !posted.empty();
    const auto timers = state->timers;
    for (const auto& t : timers) {
        const Clock now = monotonicNow();
        if (!t->alive || !t->armed || t->due > now) continue;
        // A repeating timer keeps its schedule when a tick comes a little late, as Qt's
        // timers do: otherwise every late tick would stretch the period (the echo pacer's
        // 1 ms ticks ran 10 % slow). A tick missed by a whole period is not made up for.
        t->due += t->period;
        if (t->due <= now) t->due = now + t->period;
        t->fire();
        ranSomething = true;
    }

    // After work that may have changed what the caller waits for, only look, don't wait.
    Clock wait = state->posted.empty() && !ranSomething ? maxWait : Clock{0};
    const Clock now = monotonicNow();
    for (const auto& t : state->timers)
        if (t->armed) wait = std::min(wait, std::max(Clock{0}, t->due - now));

    const auto watches = state->watches;
    std::vector<pollfd> fds;
    fds.reserve(watches.size());
    for (const auto& w : watches) fds.push_back(pollfd{w->fd, w->events, 0});
    const timespec ts{static_cast<time_t>(wait.count() / 1'000'000'000),
                      static_cast<long>(wait.count() % 1'000'000'000)};
    const int n = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
    if (n <= 0) return;  // timeout, or EINTR: the next turn waits again
    for (std::size_t i = 0; i < fds.size(); ++i) {
        const bool ready = fds[i].revents & (POLLIN | POLLOUT | POLLERR | POLLHUP);
        if (ready && watches[i]->alive) watches[i]->onReady();
    }
}

bool PollEventLoop::runUntil(const std::function<bool()>& done, Clock limit) {
    const Clock end = monotonicNow() + limit;
    while (!done()) {
        const Clock left = end - monotonicNow();
        if (left <= Clock{0}) return done();
        runOnce(left);
    }
    return true;
}

void PollEventLoop::runFor(Clock span) {
    runUntil([] { return false; }, span);
}

}  // namespace quorlan
