#pragma once

#include <ctime>

#include "app/WallClock.h"

namespace quorlan::test {

// A local time given by its calendar fields; the weekday is worked out.
inline std::tm localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    std::tm probe = t;
    std::mktime(&probe);
    t.tm_wday = probe.tm_wday;
    return t;
}

// A wall clock that always reads `now`.
struct FixedWallClock : WallClock {
    explicit FixedWallClock(std::tm at = {}) : now(at) {}
    std::tm now;
    std::tm localNow() const override { return now; }
};

}  // namespace quorlan::test
