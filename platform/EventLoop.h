#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/Timer.h"

namespace quorlan {

// Watches a file descriptor for readability (POLLIN, POLLERR, POLLHUP), or for
// writability (POLLOUT, POLLERR, POLLHUP), while it lives.
class FdWatch {
public:
    virtual ~FdWatch() = default;
};

// The one event loop the program runs on. The core never blocks and never runs the
// loop itself: it asks for timers, fd watches and deferred calls, and returns.
class EventLoop {
public:
    using Callback = std::function<void()>;

    virtual ~EventLoop() = default;

    virtual std::unique_ptr<Timer> createTimer() = 0;
    // Runs `fn` on a later turn of the loop, never inside the caller.
    virtual void post(Callback fn) = 0;
    virtual std::unique_ptr<FdWatch> watchReadable(int fd, Callback onReady) = 0;
    // For a socket that is connecting or has more to send than its buffer took.
    virtual std::unique_ptr<FdWatch> watchWritable(int fd, Callback onReady) = 0;
    // Monotonic time; round trips and deadlines use it, never the wall clock.
    virtual std::chrono::nanoseconds now() const = 0;
};

}  // namespace quorlan
