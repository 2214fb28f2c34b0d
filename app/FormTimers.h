#pragma once

#include <memory>

#include "platform/EventLoop.h"
#include "platform/Timer.h"

namespace quorlan {

// The four timers of the main window, created disabled with the default 1000 ms.
// Timer1 the clock, Timer2 the inter-site delay, Timer3 the inter-packet delay,
// Timer4 the Ping page's pace.
struct FormTimers {
    explicit FormTimers(EventLoop& loop)
        : Timer1(loop.createTimer()),
          Timer2(loop.createTimer()),
          Timer3(loop.createTimer()),
          Timer4(loop.createTimer()) {}

    std::unique_ptr<Timer> Timer1;
    std::unique_ptr<Timer> Timer2;
    std::unique_ptr<Timer> Timer3;
    std::unique_ptr<Timer> Timer4;
};

}  // namespace quorlan
