#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/PathTrace.h"
#include "platform/EventLoop.h"

namespace quorlan::test {

// A path tracer for tests, in the loop's time: every trace ends `takesMs` after it
// starts with what the script gives for its target. Every start is recorded: traces
// paced by their caller (the background traces of usual paths) apart from the others.
class ScriptedPathTracer : public PathTracer {
public:
    using Script = std::function<PathTrace(const IpAddress&)>;

    ScriptedPathTracer(EventLoop& loop, Script script, std::uint32_t takesMs = 1000);
    ~ScriptedPathTracer() override;

    std::unique_ptr<TraceRun> trace(const IpAddress& target, Done done) override;
    std::unique_ptr<TraceRun> traceWithin(const IpAddress& target, Options options, Done done) override;

    const std::vector<IpAddress>& started() const { return started_; }
    const std::vector<IpAddress>& startedWithin() const { return startedWithin_; }
    int inFlight() const { return *inFlight_; }
    int mostInFlight() const { return mostInFlight_; }
    int cancelled() const { return *cancelled_; }

    // A trace that answered up to `lastHop` (0: none), by one router per hop
    // 10.0.<hop>.1, and ended as `end` says.
    static PathTrace pathTo(const IpAddress& target, int lastHop, TraceEnd end, std::string verdict);

private:
    class Run;

    EventLoop& loop_;
    Script script_;
    std::uint32_t takesMs_;
    std::vector<IpAddress> started_;
    std::vector<IpAddress> startedWithin_;
    std::shared_ptr<int> inFlight_ = std::make_shared<int>(0);
    std::shared_ptr<int> cancelled_ = std::make_shared<int>(0);
    int mostInFlight_ = 0;
};

}  // namespace quorlan::test
