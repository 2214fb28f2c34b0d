#pragma once

#include <memory>

#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace quorlan {

// The four timers of the main window, created disabled with the default 1000 ms.
// clockTimer the clock, siteTimer the inter-site delay, packetTimer the inter-packet delay,
// pingTimer the Ping page's pace.
struct WindowTimers {
    explicit WindowTimers(EventLoop& loop)
        : clockTimer(loop.createTimer()),
          siteTimer(loop.createTimer()),
          packetTimer(loop.createTimer()),
          pingTimer(loop.createTimer()) {}

    std::unique_ptr<Timer> clockTimer;
    std::unique_ptr<Timer> siteTimer;
    std::unique_ptr<Timer> packetTimer;
    std::unique_ptr<Timer> pingTimer;
};

}  // namespace quorlan
