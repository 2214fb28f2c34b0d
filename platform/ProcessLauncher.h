#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorlan {

// A program to start: run directly, never through a shell, so every argument arrives as
// the one argument it is. `environment` is set on top of this process's own.
struct ProcessRequest {
    std::string program;  // a path; not looked up in PATH
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
    // Inherited variables whose names start with this are not passed on ("" keeps all):
    // what `environment` sets under it is then all the child sees of it.
    std::string ownPrefix = {};
};

// How a started process ended.
struct ProcessExit {
    bool signalled = false;
    int code = 0;    // the exit status when not signalled
    int signal = 0;  // the signal that ended it when signalled
};

// A process that was started and has not been seen to end.
class RunningProcess {
public:
    virtual ~RunningProcess() = default;
    // Ends the process and whatever it started in its process group at once (SIGKILL).
    // Its end is still reported.
    virtual void killGroup() = 0;
};

struct ProcessStart {
    std::unique_ptr<RunningProcess> process;  // null when it could not be started
    std::string error;                         // why not, in words
};

// Starts child processes and tells the event loop's thread when each ends.
class ProcessLauncher {
public:
    using Ended = std::function<void(const ProcessExit&)>;

    virtual ~ProcessLauncher() = default;
    // `ended` runs on the loop, never inside the caller, unless the RunningProcess was
    // destroyed first; destroying it leaves the process running and reaps it unseen.
    virtual ProcessStart start(const ProcessRequest& request, Ended ended) = 0;
};

}  // namespace quorlan
