#pragma once

#include <memory>
#include <string>

#include "net/PathTrace.h"
#include "ping/PingView.h"

namespace quorlan {

// The Ping page's Trace: the path to the address in the edit text, its hops printed as
// lines in the results when the trace ends, then the verdict. Never blocks; a new trace
// or ping cancels the one running.
class PingTrace {
  public:
    PingTrace(PingView& view, PathTracer& tracer) : view_(view), tracer_(tracer) {}

    // Starts a trace of the edit text's address, clearing the results; an empty text does
    // nothing, one that is no address says so.
    void start();
    // The trace running ends without a word; a ping series is starting.
    void cancel() { run_.reset(); }
    bool running() const { return run_ != nullptr; }

  private:
    void done(const PathTrace& trace);

    PingView& view_;
    PathTracer& tracer_;
    std::unique_ptr<TraceRun> run_;
};

}  // namespace quorlan
