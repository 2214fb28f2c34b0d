#pragma once

#include <functional>
#include <string>

#include "platform/EventLoop.h"

namespace quorlan {

// Work that may block for long (a file written and synced to a slow disk) done away from
// the window's thread, its result handed back on the loop.
class BlockingJobs {
public:
    using Job = std::function<std::string()>;  // why it failed, or "" when it worked
    using Done = std::function<void(const std::string& failure)>;

    virtual ~BlockingJobs() = default;
    // Runs `job` where it may block, one job after another in the order given, then `done`
    // with its result on a later turn of the loop, never inside the caller. A job holds
    // copies of what it needs: the caller's state may have changed by the time it runs.
    virtual void run(Job job, Done done) = 0;
};

// `job`, with an exception it lets out turned into its failure text.
std::string runGuarded(const BlockingJobs::Job& job);

// Runs each job at once in the caller and posts its `done` to the loop: for tests with a
// simulated loop, where nothing needs to be kept off the thread.
class InlineBlockingJobs : public BlockingJobs {
public:
    explicit InlineBlockingJobs(EventLoop& loop) : loop_(loop) {}
    void run(Job job, Done done) override;

private:
    EventLoop& loop_;
};

}  // namespace quorlan
