#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "net/PathTrace.h"
#include "platform/EventLoop.h"

namespace quorlan {

// Lets probes go at no more than a rate of their own (a share of the monitor's), in the
// order asked, each then through `next` (the monitor's pacer). A probe that turns out to
// have nothing to send gives its turn back. A few turns may be saved up while idle, never
// more than a tenth of a second's worth, so the rate holds over any second.
class SharePace {
public:
    struct Deps {
        EventLoop& loop;
        std::function<double()> perSecond;  // read at each turn; 0 or less lets nothing go
        PathTracer::Pace next;              // none: sent at its turn
    };

    explicit SharePace(Deps deps);
    ~SharePace();
    SharePace(const SharePace&) = delete;
    SharePace& operator=(const SharePace&) = delete;

    // Asks for a turn for `send`; the pace of PathTracer::traceWithin.
    void let(std::function<bool()> send);
    // As a PathTracer::Pace that stays safe to call after this object is gone (it then drops).
    PathTracer::Pace pace();

    std::uint64_t sent() const;     // probes that went, since the start
    std::size_t waiting() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorlan
