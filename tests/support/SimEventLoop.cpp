/*
 * Runs timers and posted calls against a clock that moves only when told to, so nothing depends on
 * real time. Timers enter themselves in the State shared with the loop when made and leave it when
 * destroyed. advance moves the clock from one due time to the next, and runReady works off what is
 * due at each, with handlers running inside these calls.
 */
#include "tests/support/SimEventLoop.h"

#include <algorithm>
#include <limits>

namespace quorlan::test {

class SimTimer;

struct SimEventLoop::State {
    std::vector<SimTimer*> timers;
    std::uint64_t sequence = 0;
};

class SimTimer : public Timer {
public:
    SimTimer(SimEventLoop& loop, std::shared_ptr<SimEventLoop::State> state)
        : loop_(loop), state_(std::move(state)) {
        state_->timers.push_back(this);
    }
    // Goes through the shared state, not the loop, so a timer may be destroyed after its loop.
    ~SimTimer() override {
        auto& t = state_->timers;
        t.erase(std::remove(t.begin(), t.end(), this), t.end());
    }

    bool armed = false;
    std::chrono::nanoseconds due{};
    std::chrono::nanoseconds period{};
    std::uint64_t order = 0;  // ties fire in the order they were armed

    // Rearmed before the handler, which can then stop or restart the timer and have the last word.
    // Adding to due rather than to the present keeps the rhythm when a tick runs late.
    void fire() {
        due += period;
        order = ++state_->sequence;
        elapsed();
    }

protected:
    void startCountdown(std::uint32_t ms) override {
        armed = true;
        period = std::chrono::milliseconds(ms);
        due = loop_.now() + period;
        order = ++state_->sequence;
    }
    void stopCountdown() override { armed = false; }

private:
    SimEventLoop& loop_;
    std::shared_ptr<SimEventLoop::State> state_;
};

namespace {
class NullWatch : public FdWatch {};
}  // namespace

// start_ can copy now_ because now_ is declared before it in the class.
SimEventLoop::SimEventLoop() : state_(std::make_shared<State>()), start_(now_) {}
SimEventLoop::~SimEventLoop() = default;

std::unique_ptr<Timer> SimEventLoop::createTimer() {
    return std::make_unique<SimTimer>(*this, state_);
}

void SimEventLoop::post(Callback fn) { posted_.push_back(std::move(fn)); }

// Descriptors are never watched here: the callback is dropped and will not run.
std::unique_ptr<FdWatch> SimEventLoop::watchReadable(int, Callback) {
    return std::make_unique<NullWatch>();
}

std::unique_ptr<FdWatch> SimEventLoop::watchWritable(int, Callback) {
    return std::make_unique<NullWatch>();
}

std::int64_t SimEventLoop::elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count();
}

int SimEventLoop::armedTimers() const {
    return static_cast<int>(std::count_if(state_->timers.begin(), state_->timers.end(),
                                          [](SimTimer* t) { return t->armed; }));
}

void SimEventLoop::runReady() {
    for (;;) {
        if (!posted_.empty()) {
            // Taken off the queue before the call, since it may post more.
            Callback fn = std::move(posted_.front());
            posted_.pop_front();
            fn();
            continue;
        }
        // Searched afresh after each handler, which may have changed the list. After a stall to
        // 350 ms, a timer with a period of 100 ms fires for 100, 200 and 300.
        SimTimer* next = nullptr;
        for (SimTimer* t : state_->timers) {
            if (!t->armed || t->due > now_) continue;
            if (!next || t->due < next->due || (t->due == next->due && t->order < next->order))
                next = t;
        }
        if (!next) return;
        next->fire();
    }
}

void SimEventLoop::advance(std::int64_t ms) {
    const auto end = now_ + std::chrono::milliseconds(ms);
    for (;;) {
        runReady();
        // Stays at the maximum when no timer is armed, which ends the loop.
        auto nextDue = std::chrono::nanoseconds::max();
        for (SimTimer* t : state_->timers)
            if (t->armed) nextDue = std::min(nextDue, t->due);
        if (nextDue > end) break;
        now_ = nextDue;
    }
    now_ = end;
    runReady();
}

}  // namespace quorlan::test
