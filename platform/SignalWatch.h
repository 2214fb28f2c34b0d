#pragma once

#include <csignal>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/EventLoop.h"

namespace quorlan {

// Turns signals into calls on the event loop. The handler only writes the signal's
// number into a pipe that the loop watches; everything else happens on the loop's turn.
// One watch per process; the signals' earlier handlers come back when it goes.
class SignalWatch {
public:
    using Handler = std::function<void(int signal)>;

    // Throws std::system_error when the pipe or a handler cannot be set up.
    SignalWatch(EventLoop& loop, std::initializer_list<int> watched, Handler onSignal);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    void drain();

    Handler onSignal_;
    std::vector<std::pair<int, struct sigaction>> previous_;
    std::unique_ptr<FdWatch> watch_;
};

}  // namespace quorlan
