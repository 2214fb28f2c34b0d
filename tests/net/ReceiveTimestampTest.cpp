/*
 * Checks how a receive time is read from a message's control data and how a round trip is worked
 * out from it. ControlBuffer builds the control bytes in memory, so no socket is needed, and
 * receiveTimestamp must find the stamp in them or return nothing. The second test feeds roundTrip
 * made-up send, stamp and read times, and checks the microseconds, whether the kernel's stamp was
 * used, and whether the wall clock was seen to step.
 */
#include <gtest/gtest.h>

#include <linux/errqueue.h>
#include <linux/time_types.h>
#include <netinet/in.h>

#include <cstring>
#include <vector>

#include "net/ReceiveTimestamp.h"

namespace quorlan {
namespace {

using namespace std::chrono_literals;

// A control buffer built cmsg by cmsg, as the kernel lays it out.
class ControlBuffer {
public:
    // Appends one control message and returns the buffer, so calls can be chained. cutTo shortens
    // only the length written in the header; the whole value and its padding are still stored, so
    // a reader that ignores cmsg_len would find a plausible stamp.
    template <class T>
    ControlBuffer& add(int level, int type, const T& value, std::size_t cutTo = sizeof(T)) {
        const std::size_t at = bytes_.size();
        bytes_.resize(at + CMSG_SPACE(sizeof(T)));
        cmsghdr header{};
        header.cmsg_level = level;
        header.cmsg_type = type;
        header.cmsg_len = CMSG_LEN(cutTo);
        std::memcpy(bytes_.data() + at, &header, sizeof header);
        std::memcpy(bytes_.data() + at + CMSG_LEN(0), &value, sizeof value);
        return *this;
    }
    // The result points into bytes_, so it holds only while this buffer lives and no further add()
    // moves the storage. The tests therefore call it after the case is in its final place.
    msghdr message() {
        msghdr m{};
        m.msg_control = bytes_.data();
        m.msg_controllen = bytes_.size();
        return m;
    }

private:
    alignas(cmsghdr) std::vector<unsigned char> bytes_;
};

constexpr auto Stamp = 1'766'300'000s + 123'456'789ns;

timespec stampSpec() { return {1'766'300'000, 123'456'789}; }

TEST(ReceiveTimestamp, ReadsEveryFormOfTheStampAndNothingElse) {
    const timespec ts = stampSpec();
    const __kernel_timespec ts64{ts.tv_sec, ts.tv_nsec};
    // Only the first of the three times is set; the others stay zero, so the stamp must come from
    // ts[0].
    scm_timestamping three{};
    three.ts[0] = ts;
    scm_timestamping64 three64{};
    three64.ts[0] = ts64;
    const int ttl = 64;
    struct Case {
        const char* name;
        ControlBuffer control;
        std::optional<std::chrono::nanoseconds> expected;
    };
    // The bare type numbers 35, 64, 37 and 65 are the options given in the case names. The refused
    // cases each spoil one thing: the length, the level or the time itself.
    std::vector<Case> cases;
    cases.push_back({"SO_TIMESTAMPNS", ControlBuffer().add(SOL_SOCKET, 35, ts), Stamp});
    cases.push_back({"SO_TIMESTAMPNS_NEW", ControlBuffer().add(SOL_SOCKET, 64, ts64), Stamp});
    cases.push_back({"SO_TIMESTAMPING", ControlBuffer().add(SOL_SOCKET, 37, three), Stamp});
    cases.push_back({"SO_TIMESTAMPING_NEW", ControlBuffer().add(SOL_SOCKET, 65, three64), Stamp});
    cases.push_back({"after the TTL", ControlBuffer().add(SOL_IP, IP_TTL, ttl).add(SOL_SOCKET, 35, ts), Stamp});
    cases.push_back({"TTL only", ControlBuffer().add(SOL_IP, IP_TTL, ttl), std::nullopt});
    // MSG_CTRUNC leaves a stamp's header with part of its bytes: stale, not a stamp.
    cases.push_back({"cut short", ControlBuffer().add(SOL_SOCKET, 35, ts, sizeof(ts) - 4), std::nullopt});
    cases.push_back({"type 35 of another level", ControlBuffer().add(SOL_IP, 35, ts), std::nullopt});
    cases.push_back({"all zero", ControlBuffer().add(SOL_SOCKET, 35, timespec{}), std::nullopt});
    cases.push_back({"no control data", ControlBuffer(), std::nullopt});
    for (auto& c : cases) {
        const msghdr m = c.control.message();
        EXPECT_EQ(receiveTimestamp(m), c.expected) << c.name;
    }
}

EchoInstant at(std::chrono::nanoseconds wall, std::chrono::nanoseconds monotonic) { return {wall, monotonic}; }

TEST(RoundTrip, KernelStampUnlessMissingOrTheWallClockStepped) {
    // The two clocks start from very different values, so mixing a wall time with a monotonic one
    // gives a wildly wrong figure.
    const auto wall0 = 1'766'300'000s;
    const auto mono0 = 5000s;
    const EchoInstant sent = at(wall0, mono0);
    struct Case {
        const char* name;
        std::optional<std::chrono::nanoseconds> stamp;
        EchoInstant read;
        std::int64_t us;
        bool fromKernel;
        bool stepped;
    };
    // A step is judged by how far the two clocks' spans from send to read disagree. At 99.1 ms of
    // wall time against 100 ms monotonic the stamp still counts, giving 20,000 µs; at 16 ms
    // against 21 ms it is dropped for the monotonic 21,000 µs. A stamp that counts is also held
    // between zero and the monotonic span: 1,500 µs with a span of 1,100 µs gives 1,100.
    const Case cases[] = {
        // The loop read the reply 3 ms after the kernel took it in 18 µs.
        {"stamp", wall0 + 18us, at(wall0 + 3ms, mono0 + 3ms), 18, true, false},
        {"no stamp: the loop's time", std::nullopt, at(wall0 + 3ms, mono0 + 3ms), 3000, false, false},
        // Slewing within the tolerance keeps the stamp.
        {"wall 0.9 ms behind", wall0 + 20ms, at(wall0 + 99'100us, mono0 + 100ms), 20'000, true, false},
        {"stepped forward an hour", wall0 + 3600s + 20ms, at(wall0 + 3600s + 21ms, mono0 + 21ms), 21'000, false, true},
        {"stepped back an hour", wall0 - 3600s + 20ms, at(wall0 - 3600s + 21ms, mono0 + 21ms), 21'000, false, true},
        {"stepped back 5 ms", wall0 + 15ms, at(wall0 + 16ms, mono0 + 21ms), 21'000, false, true},
        // Within the tolerance a stamp a hair before the send is held inside the span.
        {"stamp before the send", wall0 - 200us, at(wall0 + 1ms, mono0 + 1ms), 0, true, false},
        {"wall 0.5 ms fast", wall0 + 1500us, at(wall0 + 1600us, mono0 + 1100us), 1100, true, false},
        // Stamped when read, not when it came: the loop's time, the same figure.
        {"stamp after the read began", wall0 + 1001us, at(wall0 + 1ms, mono0 + 1ms), 1000, false, false},
    };
    for (const auto& c : cases) {
        const RoundTrip r = roundTrip(sent, c.stamp, c.read);
        EXPECT_EQ(r.us, c.us) << c.name;
        EXPECT_EQ(r.fromKernel, c.fromKernel) << c.name;
        EXPECT_EQ(r.wallStepped, c.stepped) << c.name;
    }
}

}  // namespace
}  // namespace quorlan
