#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "net/EchoService.h"
#include "net/HopProbeLimit.h"
#include "net/NameResolver.h"
#include "net/PathTrace.h"
#include "platform/EventLoop.h"

namespace quorlan {

// Traces a path with echo requests of TTL 1, 2, ... on the echo service: two probes a hop,
// every hop in flight at once, each probe let go by the pacer so that traces share the
// monitor's rate. A hop whose probes both went unanswered within the timeout is asked once
// more a second later, and only then is "*". The trace ends at the target's echo reply, at
// a destination unreachable, or after three silent hops in a row beyond the last hop that
// answered at all (a hop past a silent run may answer: it is waited for). Probes of all its
// traces at once go to each router at most once a second after the first two (routers
// answer a source's burst with silence): where a hop's router is not yet known, from what
// earlier traces of the target or its neighbours saw; a second probe that had to wait for
// a hop already answered is not sent.
class EchoPathTracer : public PathTracer {
  public:
    static constexpr int MaxHops = 30;
    static constexpr int ProbesPerHop = 2;
    static constexpr int SilentHopsToEnd = 3;
    static constexpr std::chrono::milliseconds NameTimeout{1000};
    static constexpr std::chrono::milliseconds RetryAfter{1000};

    struct Deps {
        EventLoop& loop;
        EchoService& echo;
        Pace pace;                                 // the shared rate; none: every probe goes at once
        std::function<std::uint32_t()> timeoutMs;  // read at each trace's start
        NameResolver* names = nullptr;             // none: hops stay nameless
    };

    explicit EchoPathTracer(Deps deps);
    // Traces still running end with it; their callbacks never run.
    ~EchoPathTracer() override;
    EchoPathTracer(const EchoPathTracer&) = delete;
    EchoPathTracer& operator=(const EchoPathTracer&) = delete;

    // Tells later traces where hop names come from (a resolver made after the tracer).
    void setNameResolver(NameResolver* names) { d_.names = names; }

    std::unique_ptr<TraceRun> trace(const IpAddress& target, Done done) override;
    std::unique_ptr<TraceRun> traceWithin(const IpAddress& target, Options options, Done done) override;

    class Run;

  private:
    Deps d_;
    HopProbeLimit limit_;
    HopMemory memory_;
    std::vector<std::uint8_t> payload_;
    std::vector<std::weak_ptr<Run>> runs_;
};

}  // namespace quorlan
