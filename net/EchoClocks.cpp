/*
 * Reads the system's real-time and monotonic clocks as nanosecond counts through one shared
 * helper, so that both come in the same unit.
 */
#include "net/EchoClocks.h"

#include <time.h>

namespace quorlan {

namespace {

std::chrono::nanoseconds read(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

std::chrono::nanoseconds SystemEchoClocks::wallNow() const { return read(CLOCK_REALTIME); }

std::chrono::nanoseconds SystemEchoClocks::monotonicNow() const { return read(CLOCK_MONOTONIC); }

}  // namespace quorlan
