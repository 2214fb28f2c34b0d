#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include "metrics/MetricsExposition.h"
#include "metrics/MetricsServer.h"
#include "platform/PollEventLoop.h"
#include "tests/metrics/Exposition.h"
#include "tests/support/HttpClient.h"

namespace quorlan {
namespace {

using namespace std::chrono_literals;
constexpr int kSites = 1000;
constexpr int kHeldConnections = 1000;

SiteKey siteNumber(int i) {
    return {"127.0.1." + std::to_string(i % 250), "Site " + std::to_string(i)};
}

// The monitor's side: a 1 ms timer on the loop that publishes a sample at every tick and
// keeps the longest gap between ticks.
struct BusyLoop {
    // The timer is made from loop, so loop has to stay declared before it; that order also
    // destroys the timer first. The callback holds `this`, so the object must stay where it is.
    explicit BusyLoop(MetricsExposition& exposition) : timer(loop.createTimer()) {
        timer->setInterval(1);
        timer->setOnTimer([this, &exposition] {
            const auto now = loop.now();
            longestGap = std::max(longestGap, now - last);
            last = now;
            ProbeSample s;
            s.site = siteNumber(ticks % kSites);
            s.outcome = EchoOutcome::Reply;
            s.valid = true;
            exposition.onSample(s);
            ++ticks;
        });
        timer->setEnabled(true);
    }
    // Starts a new watch: what the test itself did on this thread before is no gap.
    void restartWatch() {
        // Without this the first gap would be measured from zero, and later ones would include the
        // blocking scrape that ends each round.
        last = loop.now();
        longestGap = {};
    }
    PollEventLoop loop;
    std::unique_ptr<Timer> timer;
    std::chrono::nanoseconds last{}, longestGap{};
    long ticks = 0;
};

struct Attack {
    const char* name;
    std::function<std::string(int port)> run;  // what came back, in words
};

std::string statusOf(const test::HttpResponse& r) {
    // A status of 0 stands for no HTTP answer.
    return r.status ? std::to_string(r.status) : "closed";
}

test::HttpResponse scrape(int port) {
    return test::httpGet("127.0.0.1", port, "/metrics");
}

const Attack kAttacks[] = {
    {"a 1 MB request line",
     [](int port) {
         return statusOf(test::httpRequest(
             "127.0.0.1", port, "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n\r\n"));
     }},
    {"garbage bytes",
     [](int port) {
         // A fixed seed gives the same bytes on each run.
         std::mt19937 random(7);
         std::string junk(65536, '\0');
         for (char& c : junk) c = static_cast<char>(random());
         return statusOf(test::httpRequest("127.0.0.1", port, junk));
     }},
    {"1,000 connections opened and held",
     [](int port) {
         // The connections stay open until this function returns, so the scrape below competes
         // with them.
         std::vector<std::unique_ptr<test::TcpConnection>> held;
         for (int i = 0; i < kHeldConnections; ++i)
             held.push_back(std::make_unique<test::TcpConnection>("127.0.0.1", port));
         const auto start = std::chrono::steady_clock::now();
         const test::HttpResponse during = scrape(port);
         const double waited =
             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
         char said[96];
         std::snprintf(said, sizeof said, "a scrape meanwhile: %s after %.1f s",
                       statusOf(during).c_str(), waited);
         return std::string(said);
     }},
    {"a slow reader",
     [](int port) {
         // The 4096 asks for a small receive buffer, which fills quickly and holds up the sender.
         test::TcpConnection slow("127.0.0.1", port, 4096);
         slow.sendAll("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
         // A small buffer that is not read for 3 s, then a byte now and then: the answer
         // (over 1 MB) stalls in the server's write.
         std::this_thread::sleep_for(3s);
         char byte;
         for (int i = 0; i < 20; ++i) {
             ::recv(slow.fd(), &byte, 1, MSG_DONTWAIT);
             std::this_thread::sleep_for(50ms);
         }
         return "a scrape meanwhile: " + statusOf(scrape(port));
     }},
};

TEST(MetricsUnderAbuse, BadRequestsLeaveTheLoopTickingAndScrapesWorkingAfter) {
    // Both ends of every held connection live in this process.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Raises the soft limit as far as the hard one allows, up to 8192. The test needs 2 * 1000 +
    // 200 = 2200.
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 2 * kHeldConnections + 200)
        GTEST_SKIP() << "too few file descriptors allowed";

    MetricsExposition exposition("1.0");
    std::vector<SiteKey> sites;
    for (int i = 0; i < kSites; ++i) sites.push_back(siteNumber(i));
    exposition.listLoaded(sites);
    // Port 0 lets the system choose a free port, which is read back below.
    MetricsServerStart started = startMetricsServer("127.0.0.1:0", exposition);
    ASSERT_TRUE(started.server) << started.error;
    const int port = started.server->port();
    BusyLoop busy(exposition);

    for (const Attack& attack : kAttacks) {
        std::atomic<bool> done{false};
        std::string said;
        const long ticksBefore = busy.ticks;
        busy.restartWatch();
        std::thread attacker([&] {
            // Written before done is set and read after the join, so the string needs no lock.
            said = attack.run(port);
            done = true;
        });
        // The loop runs on this thread, so ticks continue during the load if nothing blocks it,
        // for at most 120 s.
        const bool finished = busy.loop.runUntil([&] { return done.load(); }, 120s);
        // The join comes before the ASSERT, because leaving the test with a joinable thread would
        // terminate the process.
        attacker.join();
        ASSERT_TRUE(finished) << attack.name;
        // An attack the server refuses at once may end before the first 1 ms tick: the loop
        // must tick on after it.
        EXPECT_TRUE(busy.loop.runUntil([&] { return busy.ticks > ticksBefore; }, 5s))
            << attack.name << ": the loop's ticks went on";
        std::printf(
            "[ metrics  ] %s: %s; the loop's longest gap between 1 ms ticks %.2f ms over %ld "
            "ticks\n",
            attack.name, said.c_str(),
            std::chrono::duration<double, std::milli>(busy.longestGap).count(),
            busy.ticks - ticksBefore);
        const test::HttpResponse after = scrape(port);
        ASSERT_EQ(after.status, 200) << attack.name << ": a scrape after it";
        EXPECT_EQ(test::valueOf(test::seriesOf(after.body), "quorlan_sites"),
                  std::to_string(kSites))
            << attack.name;
    }
}

// Whatever protocol text a client sends, the status line is the server's own.
TEST(MetricsUnderAbuse, GarbageGetsAFixedHttp11StatusLine) {
    MetricsExposition exposition("1.0");
    MetricsServerStart started = startMetricsServer("127.0.0.1:0", exposition);
    ASSERT_TRUE(started.server) << started.error;
    const int port = started.server->port();
    const std::string requests[] = {
        "BREW /pot HTTP/HTCPCP/1.0\r\n\r\n",
        "GET /metrics HTTP/HTCPCP/1.0\r\nHost: x\r\n\r\n",
        "GET /metrics HTTP/9.9\r\n\r\n",
        "GET /metrics\r\n\r\n",
        std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\n", 12),
    };
    for (const std::string& request : requests) {
        const test::HttpResponse r = test::httpRequest("127.0.0.1", port, request);
        EXPECT_EQ(r.headers.substr(0, r.headers.find("\r\n")), "HTTP/1.1 400 Bad Request") << request;
    }
}

// A connection is held to its limit from when it came, also behind a flood of held ones:
// one sending a byte every 200 ms is closed after the 500 ms limit, not after the flood.
TEST(MetricsUnderAbuse, ATrickleBehindAThousandHeldConnectionsIsClosedAtItsLimit) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 2 * kHeldConnections + 200) GTEST_SKIP() << "too few file descriptors allowed";
    MetricsExposition exposition("1.0");
    MetricsServerStart started = startMetricsServer("127.0.0.1:0", exposition);
    ASSERT_TRUE(started.server) << started.error;
    const int port = started.server->port();

    std::vector<std::unique_ptr<test::TcpConnection>> held;
    for (int i = 0; i < kHeldConnections; ++i)
        held.push_back(std::make_unique<test::TcpConnection>("127.0.0.1", port));
    test::TcpConnection trickle("127.0.0.1", port);
    ASSERT_TRUE(trickle.connected());
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    // The limit is 500 ms; six times that is room for a loaded machine, and a server that
    // counts from when a thread takes the connection holds it about 8 s here.
    constexpr int kBytesBeforeClosed = 15;
    int sent = 0;
    bool closed = false;
    while (!closed && sent < kBytesBeforeClosed) {
        closed = !trickle.sendAll(request.substr(sent % request.size(), 1));
        char byte;
        const ssize_t n = ::recv(trickle.fd(), &byte, 1, MSG_DONTWAIT);
        closed = closed || n == 0 || (n < 0 && errno != EAGAIN);
        ++sent;
        if (!closed) std::this_thread::sleep_for(200ms);
    }
    EXPECT_TRUE(closed) << "still open after " << sent << " bytes, one every 200 ms";
    EXPECT_EQ(scrape(port).status, 200) << "a scrape after it";
}

}  // namespace
}  // namespace quorlan
