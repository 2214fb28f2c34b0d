#pragma once

#include <ctime>

namespace quorlan {

// Local wall-clock time; used only for ClockText.
class WallClock {
public:
    virtual ~WallClock() = default;
    virtual std::tm localNow() const = 0;
};

}  // namespace quorlan
