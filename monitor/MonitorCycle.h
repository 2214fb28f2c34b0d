#pragma once

#include "app/FormTimers.h"
#include "app/ProgramState.h"
#include "monitor/EchoProbe.h"
#include "platform/EventLoop.h"
#include "platform/WindowOps.h"
#include "sites/SiteGrid.h"

namespace quorlan {

struct MonitorDeps {
    ProgramState& state;
    SiteGrid& grid;
    FormTimers& timers;  // Timer2 and Timer3; the cycle sets their handlers
    StatusPanels& panels;
    LogLines& log;
    WindowShell& window;  // the beep
    EchoProbe& probe;
    EventLoop& loop;
};

// The timer-driven visit of every site row. Timer2Timer advances, Timer3Timer makes one
// packet. stop() and resume() are what the Setup page and Data > Monitor... call.
class MonitorCycle {
public:
    explicit MonitorCycle(MonitorDeps deps);
    ~MonitorCycle();

    void Timer2Timer();
    void Timer3Timer();

    // Disables Timer2 and Timer3; a packet in flight is abandoned and records nothing.
    void stop();
    // Enables Timer2 alone, with the intervals the timers hold.
    void resume();
    // Cancels any exchange in flight; used when the window closes.
    void shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorlan
