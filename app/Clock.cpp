/*
 * Keeps the date and time in the status bar, read afresh from the wall clock at each tick rather
 * than counted up, so a late tick does not make it drift.
 */
#include "app/Clock.h"

#include <cstdio>

namespace quorlan {

namespace {

std::string localeName(const char* format, const std::tm& t) {
    char buf[64];
    // strftime returns 0 when the text does not fit, and the buffer's content is then unspecified;
    // building from n gives an empty string instead.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &t);
    return std::string(buf, n);
}

}  // namespace

std::string FormatClockText(const std::tm& t) {
    // strftime only for the names: its %Y does not pad years before 1000 to four digits.
    char fields[64];
    std::snprintf(fields, sizeof fields, " %02d, %04d %02d:%02d:%02d", t.tm_mday, t.tm_year + 1900,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return localeName("%a", t) + " " + localeName("%b", t) + fields;
}

std::tm SystemWallClock::localNow() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

Clock::Clock(ProgramState& state, Timer& clockTimer, StatusPanels& panels, const WallClock& wallClock)
    : state_(state), panels_(panels), wallClock_(wallClock) {
    // The handler holds this, so the Clock must outlive the timer's ticks.
    clockTimer.setOnTimer([this] { tick(); });
}

void Clock::tick() {
    state_.clockText = FormatClockText(wallClock_.localNow());
    panels_.setPanelText(0, std::string(fixed::DateTimeLabel) + state_.clockText);
}

}  // namespace quorlan
