/*
 * Takes the kernel's arrival stamp out of a received message's control data and works out a round
 * trip from it or from the monotonic clock. receiveTimestamp walks the control messages and lets
 * stampOf decode each known form; roundTrip then decides whether such a stamp fits between send
 * and read. The functions keep no state.
 */
#include "net/ReceiveTimestamp.h"

#include <linux/errqueue.h>
#include <linux/time_types.h>
#include <time.h>

#include <algorithm>
#include <cstring>

namespace quorlan {

namespace {

// The values the kernel uses, whatever the glibc macros name on this build.
constexpr int TimestampNsOld = 35;
constexpr int TimestampNsNew = 64;
constexpr int TimestampingOld = 37;
constexpr int TimestampingNew = 65;

// A cut-short cmsg keeps its type but holds stale bytes: read only whole ones.
template <class T>
std::optional<T> payloadOf(const cmsghdr& c) {
    // cmsg_len counts the header too, hence CMSG_LEN and not the bare size of T.
    if (c.cmsg_len < CMSG_LEN(sizeof(T))) return std::nullopt;
    T value;
    std::memcpy(&value, CMSG_DATA(&c), sizeof value);
    return value;
}

template <class Stamp>
std::chrono::nanoseconds toNanoseconds(const Stamp& ts) {
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::optional<std::chrono::nanoseconds> stampOf(const cmsghdr& c) {
    switch (c.cmsg_type) {
        case TimestampNsOld:
            if (auto ts = payloadOf<timespec>(c)) return toNanoseconds(*ts);
            break;
        case TimestampNsNew:
            if (auto ts = payloadOf<__kernel_timespec>(c)) return toNanoseconds(*ts);
            break;
        case TimestampingOld:  // the software stamp is the first of three
            if (auto ts = payloadOf<scm_timestamping>(c)) return toNanoseconds(ts->ts[0]);
            break;
        case TimestampingNew:
            if (auto ts = payloadOf<scm_timestamping64>(c)) return toNanoseconds(ts->ts[0]);
            break;
        default:
            break;
    }
    return std::nullopt;
}

constexpr auto StepTolerance = std::chrono::milliseconds(1);

}  // namespace

std::optional<std::chrono::nanoseconds> receiveTimestamp(const msghdr& msg) {
    for (const cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&msg),
                                                                    const_cast<cmsghdr*>(c))) {
        // Type numbers have a meaning only within their level, so another level's 35 must not be
        // read as a time.
        if (c->cmsg_level != SOL_SOCKET) continue;
        // A zero stamp counts as absent, because a timestamping message can arrive with its
        // software slot unfilled; the search then goes on.
        if (auto stamp = stampOf(*c); stamp && *stamp != std::chrono::nanoseconds::zero())
            return stamp;
    }
    return std::nullopt;
}

RoundTrip roundTrip(const EchoInstant& sent, std::optional<std::chrono::nanoseconds> kernelStamp,
                    const EchoInstant& read) {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    const auto monotonic = std::max(read.monotonic - sent.monotonic, std::chrono::nanoseconds::zero());
    const auto wall = read.wall - sent.wall;
    RoundTrip r;
    // Both directions are tested, as the wall clock can jump forward or back. With 5 ms monotonic
    // and 7 ms wall the 2 ms gap counts as a step; a gap of exactly 1 ms does not.
    r.wallStepped = wall - monotonic > StepTolerance || monotonic - wall > StepTolerance;
    auto elapsed = monotonic;
    if (kernelStamp && !r.wallStepped && *kernelStamp <= read.wall) {
        // Within the tolerance the stamp may still fall a hair outside the span.
        elapsed = std::clamp(*kernelStamp - sent.wall, std::chrono::nanoseconds::zero(), monotonic);
        r.fromKernel = true;
    }
    // The cast cuts off the fraction: 412,900 ns gives 412 us.
    r.us = duration_cast<microseconds>(elapsed).count();
    return r;
}

}  // namespace quorlan
