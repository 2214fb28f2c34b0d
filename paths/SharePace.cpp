/*
 * Paces probes with a budget of turns that grows with elapsed time and the current rate. Queuing a
 * probe calls run(), which refills the budget, forwards probes in order while a whole turn is
 * left, and sets the timer for the rest. The count of sent probes changes only when a forwarded
 * probe really executes, which may be later, inside `next`. Callbacks that can outlive the owner
 * hold the state weakly.
 */
#include "paths/SharePace.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quorlan {

struct SharePace::State : std::enable_shared_from_this<SharePace::State> {
    explicit State(Deps d) : deps(std::move(d)) {}

    Deps deps;
    std::deque<std::function<bool()>> queue;
    std::unique_ptr<Timer> timer;
    double turns = 0;  // saved up, at most a tenth of a second's worth
    std::chrono::nanoseconds filledAt{};
    std::uint64_t sent = 0;
    bool started = false;

    double rate() const { return deps.perSecond ? deps.perSecond() : 0; }

    void refill() {
        const auto now = deps.loop.now();
        const double perSecond = rate();
        if (!started) {
            started = true;
            turns = 1;  // the first probe goes at once
        } else if (perSecond > 0) {
            const double seconds = std::chrono::duration<double>(now - filledAt).count();
            // At 200 a second up to 20 turns are saved. At 5 a second the cap would be 0.5, so the
            // floor of 1 is what lets a whole turn build up.
            turns = std::min(turns + seconds * perSecond, std::max(1.0, perSecond / 10));
        }
        // Moves on even at a rate of 0, so time already accounted for earns nothing when the rate
        // rises.
        filledAt = now;
    }

    void run() {
        refill();
        while (!queue.empty() && turns >= 1) {
            // The budget and queue are updated before forwarding, as a probe run at once may ask
            // for another turn and re-enter run().
            turns -= 1;
            auto send = std::move(queue.front());
            queue.pop_front();
            forward(std::move(send));
        }
        arm();
    }

    void forward(std::function<bool()> send) {
        auto counted = [weak = weak_from_this(), send = std::move(send)] {
            const bool went = send();
            if (auto self = weak.lock()) {
                if (went)
                    ++self->sent;
                else
                    self->giveBack();
            }
            return went;
        };
        if (deps.next)
            deps.next(std::move(counted));
        else
            counted();
    }

    // A turn that sent nothing is not spent: the next waiting probe takes it, on a later turn
    // (it may come from inside the monitor's pacer).
    void giveBack() {
        turns += 1;
        deps.loop.post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->run();
        });
    }

    void arm() {
        if (queue.empty()) {
            if (timer) timer->setEnabled(false);
            return;
        }
        // With 0.25 turns at 5 a second, the wait is 0.75 * 1000 / 5 = 150 ms.
        const double perSecond = rate();
        // Nothing goes at a rate of 0; look again each second in case it changes.
        const double ms = perSecond > 0 ? std::ceil((1 - turns) * 1000 / perSecond) : 1000;
        if (!timer) {
            timer = deps.loop.createTimer();
            timer->setOnTimer([weak = weak_from_this()] {
                if (auto self = weak.lock()) self->run();
            });
        }
        timer->setInterval(static_cast<std::uint32_t>(std::clamp(ms, 1.0, 1000.0)));
        timer->setEnabled(true);
    }
};

SharePace::SharePace(Deps deps) : state_(std::make_shared<State>(std::move(deps))) {}

// A run() on the stack may still hold the state; the emptied queue ends its loop and keeps arm()
// from making a new timer.
SharePace::~SharePace() {
    state_->timer.reset();
    state_->queue.clear();
}

void SharePace::let(std::function<bool()> send) {
    state_->queue.push_back(std::move(send));
    state_->run();
}

PathTracer::Pace SharePace::pace() {
    return [weak = std::weak_ptr<State>(state_)](std::function<bool()> send) {
        if (auto self = weak.lock()) {
            self->queue.push_back(std::move(send));
            self->run();
        }
    };
}

std::uint64_t SharePace::sent() const { return state_->sent; }
std::size_t SharePace::waiting() const { return state_->queue.size(); }

}  // namespace quorlan
