#pragma once

#include <ctime>
#include <string>

#include "state/ProgramState.h"
#include "app/WallClock.h"
#include "platform/Timer.h"
#include "state/WindowOps.h"

namespace quorlan {

// "ddd mmm dd, yyyy hh:nn:ss": the locale's short day and month names (LC_TIME), 24-hour
// time, two-digit fields, e.g. "Tue Dec 15, 1998 14:03:07".
std::string FormatClockText(const std::tm& local);

// The machine's local time.
class SystemWallClock : public WallClock {
public:
    std::tm localNow() const override;
};

// The clock of the status bar. Constructing it makes it clockTimer's handler; start-up
// enables clockTimer once start-up has succeeded.
class Clock {
public:
    Clock(ProgramState& state, Timer& clockTimer, StatusPanels& panels, const WallClock& wallClock);

    // Sets ClockText to the time now and panel 0 to "Date/Time: " + ClockText.
    void tick();

private:
    ProgramState& state_;
    StatusPanels& panels_;
    const WallClock& wallClock_;
};

}  // namespace quorlan
