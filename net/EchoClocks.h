#pragma once

#include <chrono>

namespace quorlan {

// The two clocks a round trip is read from. The kernel stamps replies on the wall clock
// (CLOCK_REALTIME), which can be stepped; the monotonic clock cannot, and catches a step.
// Tests step them by hand.
class EchoClocks {
public:
    virtual ~EchoClocks() = default;
    virtual std::chrono::nanoseconds wallNow() const = 0;
    virtual std::chrono::nanoseconds monotonicNow() const = 0;
};

// Both clocks of the system (CLOCK_REALTIME, CLOCK_MONOTONIC).
class SystemEchoClocks : public EchoClocks {
public:
    std::chrono::nanoseconds wallNow() const override;
    std::chrono::nanoseconds monotonicNow() const override;
};

// The two clocks read together, once just before a send and once when its reply is read.
struct EchoInstant {
    std::chrono::nanoseconds wall{};
    std::chrono::nanoseconds monotonic{};
};

inline EchoInstant readClocks(const EchoClocks& clocks) {
    // Monotonic second, so the pair brackets the moment as tightly as two reads can.
    const auto wall = clocks.wallNow();
    return {wall, clocks.monotonicNow()};
}

}  // namespace quorlan
