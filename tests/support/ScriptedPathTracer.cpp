/*
 * Ends each trace with a scripted result after a fixed delay. Both ways to start one log the
 * target, call the script at once and give its result to a Run, whose timer later calls done. The
 * caller owns the Run, while the counts of running and cancelled traces are shared with it, so
 * they stay right if it outlives the tracer.
 */
#include "tests/support/ScriptedPathTracer.h"

#include <algorithm>

#include "platform/Inet.h"

namespace quorlan::test {

class ScriptedPathTracer::Run : public TraceRun {
public:
    Run(EventLoop& loop, std::uint32_t takesMs, PathTrace result, Done done, std::shared_ptr<int> inFlight,
        std::shared_ptr<int> cancelled)
        : timer_(loop.createTimer()), inFlight_(std::move(inFlight)), cancelled_(std::move(cancelled)) {
        ++*inFlight_;
        timer_->setInterval(std::max<std::uint32_t>(takesMs, 1));
        timer_->setOnTimer([this, result = std::move(result), done = std::move(done)] {
            timer_->setEnabled(false);
            // Settled before done runs, so done sees this trace as finished and no longer in
            // flight.
            ended_ = true;
            --*inFlight_;
            done(result);
        });
        timer_->setEnabled(true);
    }
    // A run destroyed before its timer ticks counts as cancelled, and its done is never called.
    ~Run() override {
        if (ended_) return;
        --*inFlight_;
        ++*cancelled_;
    }

private:
    std::unique_ptr<Timer> timer_;
    std::shared_ptr<int> inFlight_;
    std::shared_ptr<int> cancelled_;
    bool ended_ = false;
};

ScriptedPathTracer::ScriptedPathTracer(EventLoop& loop, Script script, std::uint32_t takesMs)
    : loop_(loop), script_(std::move(script)), takesMs_(takesMs) {}

ScriptedPathTracer::~ScriptedPathTracer() = default;

std::unique_ptr<TraceRun> ScriptedPathTracer::trace(const IpAddress& target, Done done) {
    started_.push_back(target);
    auto run = std::make_unique<Run>(loop_, takesMs_, script_(target), std::move(done), inFlight_, cancelled_);
    // Read after the Run has counted itself in. Only trace raises this peak, though runs begun by
    // traceWithin and still going are part of the number.
    mostInFlight_ = std::max(mostInFlight_, *inFlight_);
    return run;
}

std::unique_ptr<TraceRun> ScriptedPathTracer::traceWithin(const IpAddress& target, Options, Done done) {
    startedWithin_.push_back(target);
    return std::make_unique<Run>(loop_, takesMs_, script_(target), std::move(done), inFlight_, cancelled_);
}

PathTrace ScriptedPathTracer::pathTo(const IpAddress& target, int lastHop, TraceEnd end, std::string verdict) {
    PathTrace t;
    t.target = target;
    t.end = end;
    t.lastAnsweringHop = lastHop;
    t.verdict = std::move(verdict);
    // A silent trace gets three unanswered hops after the last answer: lastHop 2 gives five hops,
    // and lastHop 0 gives three with no answer at all.
    const int hops = end == TraceEnd::Silent ? lastHop + 3 : lastHop;
    for (int ttl = 1; ttl <= hops; ++ttl) {
        TraceHop hop;
        hop.ttl = ttl;
        const bool answered = ttl <= lastHop;
        if (answered) {
            const bool last = ttl == lastHop;
            hop.from = last && end == TraceEnd::Reached ? target
                                                        : IpAddress::v4(InetAddr("10.0." + std::to_string(ttl) + ".1"));
            // The last hop tells how the trace ended: 0 is an echo reply, 3 with code 1 host
            // unreachable; earlier hops are 11, time exceeded.
            hop.icmpType = last && end == TraceEnd::Reached ? 0 : (last && end == TraceEnd::Unreachable ? 3 : 11);
            hop.icmpCode = last && end == TraceEnd::Unreachable ? 1 : 0;
        }
        // Times grow with distance, so hops can be told apart: hop 2 gets 600 and 620.
        hop.probes = {{answered, answered ? 300u * static_cast<unsigned>(ttl) : 0u},
                      {answered, answered ? 310u * static_cast<unsigned>(ttl) : 0u}};
        t.hops.push_back(hop);
    }
    return t;
}

}  // namespace quorlan::test
