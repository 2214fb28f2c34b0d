#pragma once

#include <memory>
#include <optional>
#include <string>

#include "net/NameResolver.h"
#include "net/PathTrace.h"
#include "ping/PingView.h"
#include "state/ProgramState.h"

namespace quorlan {

struct PingTraceDeps {
    PingView& view;
    PathTracer& tracer;
    const ProgramState& state;  // the address family a name is looked up in
    // Looks names up; without one a name is an invalid address.
    NameResolver* resolver = nullptr;
};

// The Ping page's Trace: the path to the address or name in the edit text, its hops
// printed as lines in the results when the trace ends, then the verdict. Never blocks; a
// new trace or ping cancels the one running.
class PingTrace {
  public:
    explicit PingTrace(PingTraceDeps deps) : d_(deps) {}

    // Starts a trace of the edit text's address, clearing the results; an empty text does
    // nothing, one that is no address says so.
    void start();
    // The trace running ends without a word; a ping series is starting.
    void cancel() {
        lookup_.reset();
        resolving_ = false;
        run_.reset();
    }
    bool running() const { return resolving_ || run_ != nullptr; }

  private:
    void traceTo(const IpAddress& target, const std::string& shown);
    void done(const PathTrace& trace);

    PingTraceDeps d_;
    std::unique_ptr<ResolveRequest> lookup_;
    bool resolving_ = false;
    std::unique_ptr<TraceRun> run_;
};

}  // namespace quorlan
