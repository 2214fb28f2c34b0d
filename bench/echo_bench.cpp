// Echo service benchmarks, on Qt's event loop (the window's) and on the poll() loop.
//
//   echo_bench responsiveness <silent address> [timeout ms]
//       Longest gap between the ticks of a 1 ms timer while an exchange waits on a host
//       that never answers, against the same timer on the idle loop.
//   echo_bench cost <address> <count> [baseline name] [baseline gap in us]
//       Median gap between the starts of back-to-back exchanges, as a ratio against the
//       baseline's inter-packet gap (echo_bench.sh passes ping -f's).

#include <arpa/inet.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "state/ProgramState.h"
#include "net/IcmpEchoService.h"
#include "platform/PollEventLoop.h"
#include "ui/qt/QtEventLoop.h"

namespace {

using namespace quorlan;
using std::chrono::nanoseconds;

double toMs(nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }
double toUs(nanoseconds d) { return std::chrono::duration<double, std::micro>(d).count(); }

// None leaves the switch and shares the final return with any value the cases do not name.
const char* methodName(EchoMethod m) {
    switch (m) {
    case EchoMethod::DatagramSocket: return "datagram socket";
    case EchoMethod::RawSocket: return "raw socket";
    case EchoMethod::None: break;
    }
    return "none";
}

// Runs a loop until finish() is called.
struct Runner {
    // Lets one benchmark body drive either loop. run() blocks while the loop turns, and finish()
    // makes it return. finish() has to be called from a handler during run(), because a request
    // made earlier is forgotten when run() starts.
    const char* name;
    EventLoop& loop;
    std::function<void()> run;
    std::function<void()> finish;
};

// The longest gap between ticks of a 1 ms timer until `phaseDone` fires.
struct TickWatch {
    // The handler captures this, so the object must stay where it was constructed for as long as
    // the timer exists.
    explicit TickWatch(EventLoop& loop) : loop_(loop), timer_(loop.createTimer()) {
        timer_->setInterval(1);
        timer_->setOnTimer([this] {
            const nanoseconds now = loop_.now();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
            ++ticks_;
        });
    }
    void start() {
        // The first gap is counted from here, not from the first tick, so a stall right after the
        // start is seen.
        last_ = loop_.now();
        longest_ = {};
        ticks_ = 0;
        timer_->setEnabled(true);
    }
    // Counts the unfinished gap since the last tick as well. With ticks at 1, 2 and 9 ms and a
    // stop at 20 ms, the longest finished gap is 7 ms but the result is 11 ms. Without this, a
    // stall lasting up to the stop would be lost.
    nanoseconds stop() {
        timer_->setEnabled(false);
        return std::max(longest_, loop_.now() - last_);
    }
    long ticks() const { return ticks_; }

private:
    EventLoop& loop_;
    std::unique_ptr<Timer> timer_;
    nanoseconds last_{};
    nanoseconds longest_{};
    long ticks_ = 0;
};

// Measures the idle loop first, then the same loop with one exchange waiting. Success means only
// that the exchange timed out as expected; the tick gap target is printed but does not affect the
// result.
bool responsiveness(Runner& r, std::uint32_t silent, std::uint32_t timeoutMs) {
    IcmpEchoService service(r.loop);
    if (service.method() == EchoMethod::None) {
        std::fprintf(stderr, "%s\n", service.unavailableReason().c_str());
        return false;
    }
    TickWatch ticks(r.loop);
    const Payload payload = makeEchoPayload();

    // Baseline: the same timer on the loop with nothing else to do, for as long.
    auto end = r.loop.createTimer();
    end->setInterval(timeoutMs);
    end->setOnTimer([&] {
        // Switching the timer off in its own handler makes it fire once, so it cannot end the
        // second run below.
        end->setEnabled(false);
        r.finish();
    });
    ticks.start();
    end->setEnabled(true);
    r.run();
    const nanoseconds idleGap = ticks.stop();
    // Has to be read before the next start(), which sets the count back to zero.
    const long idleTicks = ticks.ticks();

    std::optional<EchoResult> result;
    // The watch starts before send(), so time spent inside that call counts as part of the gap.
    ticks.start();
    const nanoseconds start = r.loop.now();
    nanoseconds took{};
    // The returned exchange is held in a local until the function ends, which spans the whole run.
    // The result is copied out because it is printed after the loop has stopped.
    auto exchange = service.send(IpAddress::v4(silent), payload, timeoutMs, [&](const EchoResult& res) {
        took = r.loop.now() - start;
        result = res;
        r.finish();
    });
    r.run();
    const nanoseconds busyGap = ticks.stop();

    std::printf("responsiveness [%s loop, %s]: exchange %s after %.1f ms (timeout %u ms); "
                "longest 1 ms tick gap %.3f ms over %ld ticks; baseline idle loop %.3f ms over %ld ticks; "
                "ratio %.2f; target <= 16 ms: %s\n",
                r.name, methodName(service.method()),
                result && result->outcome == EchoOutcome::Timeout ? "timed out" : "ended otherwise",
                toMs(took), timeoutMs, toMs(busyGap), ticks.ticks(), toMs(idleGap), idleTicks,
                toMs(busyGap) / std::max(toMs(idleGap), 1e-6), toMs(busyGap) <= 16.0 ? "met" : "MISSED");
    return result && result->outcome == EchoOutcome::Timeout;
}

// Runs count exchanges one after another, each started from the previous one's completion, and
// reports the time from start to start. It succeeds only if all of them got a reply.
bool cost(Runner& r, std::uint32_t address, int count, const std::string& baselineName, double baselineUs) {
    IcmpEchoService service(r.loop);
    if (service.method() == EchoMethod::None) {
        std::fprintf(stderr, "%s\n", service.unavailableReason().c_str());
        return false;
    }
    const Payload payload = makeEchoPayload();
    std::vector<nanoseconds> starts;
    // Room for all the starts plus the closing time, so the vector does not reallocate between
    // measurements.
    starts.reserve(static_cast<std::size_t>(count) + 1);
    int failures = 0;
    std::unique_ptr<EchoExchange> exchange;
    std::function<void()> next = [&] {
        // After the last exchange one more time is stored: 3 exchanges give 4 times and therefore
        // 3 gaps.
        if (static_cast<int>(starts.size()) == count) {
            starts.push_back(r.loop.now());  // the end of the last exchange closes its gap
            r.finish();
            return;
        }
        starts.push_back(r.loop.now());
        exchange = service.send(IpAddress::v4(address), payload, 1000, [&](const EchoResult& res) {
            // An exchange without a reply is counted and the chain goes on, so its wait of up to
            // 1000 ms stays among the gaps.
            if (res.outcome != EchoOutcome::Reply) ++failures;
            next();
        });
    };
    // Sends the first exchange; the rest are sent from completions while the loop runs.
    next();
    r.run();

    std::vector<double> gaps;
    for (std::size_t i = 1; i < starts.size(); ++i) gaps.push_back(toUs(starts[i] - starts[i - 1]));
    std::sort(gaps.begin(), gaps.end());
    // The upper middle value when the number is even: of 4 sorted gaps, index 2 is the third
    // smallest. The p99 below is picked likewise, index 990 of 1000.
    const double median = gaps[gaps.size() / 2];
    const double total = toUs(starts.back() - starts.front());
    std::printf("cost [%s loop, %s]: %d exchanges, %d without reply; median gap %.2f us, mean %.2f us, "
                "p99 %.2f us", r.name, methodName(service.method()), count, failures, median,
                total / count, gaps[gaps.size() * 99 / 100]);
    // Zero stands for no baseline given, which also keeps the division away from zero.
    if (baselineUs > 0)
        std::printf("; baseline %s %.2f us; ratio %.2f; target <= 2: %s", baselineName.c_str(), baselineUs,
                    median / baselineUs, median / baselineUs <= 2.0 ? "met" : "MISSED");
    std::printf("\n");
    return failures == 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: echo_bench responsiveness <silent address> [timeout ms]\n"
                 "       echo_bench cost <address> <count> [baseline name] [baseline gap us]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    // inet_addr returns the address in network byte order, and it is passed on in that form.
    const std::uint32_t address = inet_addr(argv[2]);

    // Qt's event loops need the application object, so it is constructed before them.
    QCoreApplication app(argc, argv);
    QtEventLoop qtLoop;
    QEventLoop qtNested;
    Runner qt{"Qt", qtLoop, [&] { qtNested.exec(); }, [&] { qtNested.quit(); }};
    PollEventLoop pollLoop;
    bool pollDone = false;
    Runner poll{"poll", pollLoop,
                [&] {
                    // Cleared on each run, since the flag is still true from the run before.
                    pollDone = false;
                    pollLoop.runUntil([&] { return pollDone; }, std::chrono::hours(1));
                },
                [&] { pollDone = true; }};

    bool ok = true;
    if (mode == "responsiveness") {
        const auto timeoutMs = static_cast<std::uint32_t>(argc > 3 ? std::atoi(argv[3]) : 2000);
        // The call stands left of &&, so the poll loop is measured even when the Qt loop has
        // failed.
        for (Runner* r : {&qt, &poll}) ok = responsiveness(*r, address, timeoutMs) && ok;
    } else if (mode == "cost" && argc > 3) {
        const int count = std::atoi(argv[3]);
        const std::string baselineName = argc > 4 ? argv[4] : "";
        const double baselineUs = argc > 5 ? std::atof(argv[5]) : 0;
        for (Runner* r : {&qt, &poll}) ok = cost(*r, address, count, baselineName, baselineUs) && ok;
    } else {
        return usage();
    }
    return ok ? 0 : 1;
}
