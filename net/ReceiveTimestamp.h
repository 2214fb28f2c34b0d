#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "net/EchoClocks.h"

namespace quorlan {

// The kernel's receive stamp (wall clock, since the epoch) among a message's control
// data: SO_TIMESTAMPNS or SO_TIMESTAMPING, in their old or 64-bit-time forms, since the
// glibc macro names either depending on the build. None when no whole stamp is there
// (the control buffer was cut short, or the kernel sent none).
std::optional<std::chrono::nanoseconds> receiveTimestamp(const msghdr& msg);

// How one reply's round trip was found.
struct RoundTrip {
    std::int64_t us = 0;
    bool fromKernel = false;   // the kernel's arrival stamp, not the time the loop read it
    bool wallStepped = false;  // the wall clock moved apart from the monotonic one
};

// The round trip of a reply sent at `sent` and read by a call begun at `read`, from the
// kernel's stamp when there is one and the wall clock kept step with the monotonic one
// (within 1 ms) meanwhile; otherwise the monotonic time between the send and the read.
// A stamp later than the read began is no arrival time: until the kernel's stamping is
// fully switched on (a few milliseconds after the first socket asks) it stamps queued
// packets when they are read. Never negative, never longer than the monotonic time
// between the send and the read.
RoundTrip roundTrip(const EchoInstant& sent, std::optional<std::chrono::nanoseconds> kernelStamp,
                    const EchoInstant& read);

}  // namespace quorlan
