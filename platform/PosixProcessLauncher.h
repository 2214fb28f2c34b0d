#pragma once

#include <memory>

#include "platform/EventLoop.h"
#include "platform/ProcessLauncher.h"

namespace quorlan {

// Starts programs with posix_spawn, each in a process group of its own, with standard
// input from /dev/null, standard output and error both on our standard error, and no
// other descriptor of ours. Each child is watched through a pidfd on the event loop, so
// no SIGCHLD handler and no thread is needed, and a program with no Qt can use it as well.
class PosixProcessLauncher : public ProcessLauncher {
public:
    explicit PosixProcessLauncher(EventLoop& loop);
    // Children still running are left to finish; the system reaps them once we exit.
    ~PosixProcessLauncher() override;
    PosixProcessLauncher(const PosixProcessLauncher&) = delete;
    PosixProcessLauncher& operator=(const PosixProcessLauncher&) = delete;

    ProcessStart start(const ProcessRequest& request, Ended ended) override;

    struct State;

private:
    EventLoop& loop_;
    std::shared_ptr<State> state_;
};

}  // namespace quorlan
