#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/socket.h>

#include <cstdlib>
#include <thread>
#include <string>

#include "tests/net/live/ChildNetns.h"

namespace quorlan::nettest {
namespace {

using namespace std::chrono_literals;

// The system's clocks, whose wall clock a test may step by hand.
struct SteppableClocks : EchoClocks {
    SystemEchoClocks system;
    std::chrono::nanoseconds wallOffset{};
    std::chrono::nanoseconds wallNow() const override { return system.wallNow() + wallOffset; }
    std::chrono::nanoseconds monotonicNow() const override { return system.monotonicNow(); }
};

struct Who {
    const char* name;
    bool nobody;
    EchoMethod method;
};

void PrintTo(const Who& who, std::ostream* os) { *os << who.name; }

// The timestamp options are per socket: switch them off on every socket of this process.
void stopTimestamps() {
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) throw std::runtime_error("cannot list /proc/self/fd");
    while (dirent* e = readdir(fds)) {
        const int fd = std::atoi(e->d_name);
        if (fd <= 2) continue;
        const int off = 0;
        (void)setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &off, sizeof off);
    }
    closedir(fds);
}

// The counts of the one measured echo, and its figures.
Report counts(const EchoTimingCounts& before, const EchoTimingCounts& after, std::int64_t rttUs,
              std::int64_t spanUs) {
    return {{"kernel", std::to_string(after.kernelStamped - before.kernelStamped)},
            {"loop", std::to_string(after.loopTimed - before.loopTimed)},
            {"steps", std::to_string(after.wallSteps - before.wallSteps)}, {"rtt", std::to_string(rttUs)},
            {"span", std::to_string(spanUs)}};
}

// One echo to 127.0.0.1 after a warm-up, with `between` run after the warm-up and
// `duringExchange` after the send; the round trip, the span the test saw around the
// exchange by the monotonic clock, and the service's counts (the warm-up's among them).
using Between = std::function<void(SteppableClocks&)>;

class EchoTimestamps : public ::testing::TestWithParam<Who> {
protected:
    ChildRun run(const Between& between, const std::function<void(SteppableClocks&)>& duringExchange = {}) {
        const Who who = GetParam();
        return inOwnNetns([&] {
            if (who.nobody) {
                openPingGroupRange();
                becomeNobody();
            }
            PollEventLoop loop;
            SteppableClocks clocks;
            IcmpEchoService service(loop, &clocks);
            if (service.method() != who.method)
                throw std::runtime_error("expected another socket kind; " + service.unavailableReason());
            // The kernel turns its stamping on a few milliseconds after the first socket
            // asks; until then it stamps replies as they are read, which the service sees.
            for (int i = 0; i < 50 && service.timingCounts().kernelStamped == 0; ++i) {
                (void)exchangeOnce(service, loop, ip("127.0.0.1"), 1000);
                std::this_thread::sleep_for(2ms);
            }
            if (service.timingCounts().kernelStamped == 0) throw std::runtime_error("no reply got a kernel stamp");
            between(clocks);
            const auto countsBefore = service.timingCounts();
            const auto before = clocks.monotonicNow();
            std::optional<EchoResult> result;
            auto exchange = service.send(ip("127.0.0.1"), echoPayload(), 1000,
                                         [&](const EchoResult& r) { result = r; });
            if (duringExchange) duringExchange(clocks);
            loop.runUntil([&] { return result.has_value(); }, 2s);
            const auto span = std::chrono::duration_cast<std::chrono::microseconds>(clocks.monotonicNow() - before);
            if (!result || result->outcome != EchoOutcome::Reply) throw std::runtime_error("no reply from 127.0.0.1");
            return counts(countsBefore, service.timingCounts(), result->reply.roundTripUs, span.count());
        });
    }
};

std::int64_t number(const Report& r, const char* key) { return std::stoll(r.at(key)); }

TEST_P(EchoTimestamps, ReplyIsTimedByTheKernelsStamp) {
    // The reply waits 30 ms in the queue before the loop reads it: the kernel's stamp
    // leaves that wait out of the round trip, the loop's clock would not.
    const auto child = run([](SteppableClocks&) {}, [](SteppableClocks&) { std::this_thread::sleep_for(30ms); });
    ASSERT_CHILD_RAN(child);
    const Report& r = child.report;
    EXPECT_EQ(number(r, "kernel"), 1);
    EXPECT_EQ(number(r, "steps"), 0);
    EXPECT_GE(number(r, "span"), 30'000);
    EXPECT_LT(number(r, "rtt"), 10'000) << "the 30 ms in the queue were counted; kernel " << r.at("kernel") << " loop " << r.at("loop");
}

TEST_P(EchoTimestamps, ReplyWithoutAStampIsTimedByTheLoopAndCounted) {
    const auto child = run([](SteppableClocks&) { stopTimestamps(); },
                           [](SteppableClocks&) { std::this_thread::sleep_for(30ms); });
    ASSERT_CHILD_RAN(child);
    const Report& r = child.report;
    EXPECT_EQ(number(r, "loop"), 1);
    EXPECT_GE(number(r, "rtt"), 30'000) << "the loop read it after the 30 ms";
    EXPECT_LE(number(r, "rtt"), number(r, "span"));
}

TEST_P(EchoTimestamps, WallClockSteppedDuringTheExchangeGivesTheMonotonicRoundTrip) {
    for (const auto step : {3600s, -3600s}) {
        const auto child = run([](SteppableClocks&) {}, [step](SteppableClocks& c) { c.wallOffset = step; });
        ASSERT_CHILD_RAN(child);
        const Report& r = child.report;
        EXPECT_EQ(number(r, "steps"), 1) << step.count();
        EXPECT_EQ(number(r, "kernel"), 0) << step.count();
        EXPECT_GE(number(r, "rtt"), 0);
        EXPECT_LE(number(r, "rtt"), number(r, "span")) << step.count();
    }
}

INSTANTIATE_TEST_SUITE_P(Sockets, EchoTimestamps,
                         ::testing::Values(Who{"RootOnRawSocket", false, EchoMethod::RawSocket},
                                           Who{"NobodyOnDatagramSocket", true, EchoMethod::DatagramSocket}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorlan::nettest
