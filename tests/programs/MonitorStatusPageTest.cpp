// The status page quorlan-monitor serves beside its metrics, read over HTTP and in a real
// browser, in a network namespace where one of five hosts is silenced.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "tests/programs/MonitorFixture.h"
#include "tests/support/HttpClient.h"
#include "tests/support/LoopbackPort.h"

namespace quorlan::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Each test starts its own monitor through startAndWaitForDown, and TearDown stops it, so a clean
// exit on SIGTERM is checked after each of them as well.
class MonitorStatusPage : public MonitorProgram {
protected:
    // Starts the monitor with the page on a free port and waits until the page has the
    // silent host DOWN; false after 30 s without.
    bool startAndWaitForDown(const std::string& extra = "") {
        port = freeLoopbackPort();
        // The page is served on the address of the metrics. The extra text comes last, so it can
        // open a section of its own, as the public page's test does with [Status].
        dir.write("trov.ini", trovIni(dir.file("sites.dat")) + "[Metrics]\r\nListen=127.0.0.1:" + std::to_string(port) +
                                  "\r\n" + extra);
        // Created only here, because the monitor must not start before trov.ini has the port.
        run = std::make_unique<ProgramRun>(std::vector<std::string>{Monitor, "--history", dir.file("history.sqlite")},
                                           ProgramRun::Options{dir.folder()});
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            const HttpResponse r = httpGet("127.0.0.1", port, "/status.json");
            // The body is parsed only after a 200: while the server is not up yet there is no
            // JSON, and the parser would throw.
            if (r.status == 200 && Json::parse(r.body)["down"] == 1) return true;
            std::this_thread::sleep_for(250ms);
        }
        return false;
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp failed or skipped the test, and then there is
        // no process to stop.
        if (!run) return;
        run->signal(SIGTERM);
        EXPECT_EQ(run->wait(), 0) << run->err();
    }

    int port = 0;
    // Declared in the derived class, so it is destroyed before the inherited folder its files are
    // in.
    std::unique_ptr<ProgramRun> run;
};

TEST_F(MonitorStatusPage, ShowsTheDownHostFirstAndTheSameAsJson) {
    ASSERT_TRUE(startAndWaitForDown()) << (run ? run->err() : "");
    const HttpResponse page = httpGet("127.0.0.1", port, "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.headers.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << page.headers;
    EXPECT_NE(page.body.find("<meta http-equiv=\"refresh\" content=\"30\">"), std::string::npos);
    // The three figures describe separate states and the first two add up to the total: 4 Up and 1
    // DOWN make 5.
    EXPECT_NE(page.body.find("5 sites: 4 Up, 1 DOWN, 0 degraded."), std::string::npos) << page.body;
    // The silent host is the one row of the table of trouble, and comes before the groups.
    const auto silent = page.body.find(Silent), groups = page.body.find("<h2>Groups</h2>");
    // Checked first, because a missing address gives npos, the largest value, which says nothing
    // about order.
    ASSERT_NE(silent, std::string::npos);
    EXPECT_LT(silent, groups);
    // Hosts that answer are only counted, so their addresses must not be on the page.
    for (const Host& h : kHosts) {
        if (h.address == Silent) continue;
        EXPECT_EQ(page.body.find(h.address), std::string::npos) << h.address;
    }

    const Json status = Json::parse(httpGet("127.0.0.1", port, "/status.json").body);
    // The size has to be certain before element 0 is read: on a const JSON array an index past the
    // end is undefined behaviour.
    ASSERT_EQ(status["problems"].size(), 1u);
    EXPECT_EQ(status["problems"][0]["address"], Silent);
    EXPECT_EQ(status["problems"][0]["location"], "Charlie silent");
    EXPECT_EQ(status["problems"][0]["status"], "DOWN");
    // The group counts its five sites whatever their state, unlike the list of problems.
    EXPECT_EQ(status["groups"][0]["sites"], 5);
    EXPECT_EQ(httpGet("127.0.0.1", port, "/metrics").status, 200) << "the metrics beside it";
    EXPECT_EQ(httpGet("127.0.0.1", port, "/elsewhere").status, 404);
}

TEST_F(MonitorStatusPage, ThePublicPageNamesNoAddress) {
    ASSERT_TRUE(startAndWaitForDown("[Status]\r\nPublic=1\r\n")) << (run ? run->err() : "");
    for (const char* path : {"/", "/status.json"}) {
        const HttpResponse r = httpGet("127.0.0.1", port, path);
        ASSERT_EQ(r.status, 200) << path;
        // The prefix is shared by the loopback addresses, so one search covers the hosts and the
        // listening address.
        EXPECT_EQ(r.body.find("127.0."), std::string::npos) << path << ":\n" << r.body;
        EXPECT_EQ(r.body.find("timed out"), std::string::npos) << path;
        // The location must still be there; otherwise an empty page would pass the two checks
        // above.
        EXPECT_NE(r.body.find("Charlie silent"), std::string::npos) << path;
    }
}

TEST_F(MonitorStatusPage, HeldConnectionsAndLongRequestsLeaveItAnswering) {
    ASSERT_TRUE(startAndWaitForDown()) << (run ? run->err() : "");
    // The connections send nothing and stay open until the test body ends, so the requests below
    // are made while 100 are held.
    std::vector<std::unique_ptr<TcpConnection>> held;
    for (int i = 0; i < 100; ++i) held.push_back(std::make_unique<TcpConnection>("127.0.0.1", port));
    // The path of 20,000 characters must get an answer, 400, and must not stop the three ordinary
    // requests that follow.
    const HttpResponse tooLong =
        httpRequest("127.0.0.1", port, "GET /" + std::string(20'000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(tooLong.status, 400);
    EXPECT_EQ(httpGet("127.0.0.1", port, "/").status, 200);
    EXPECT_EQ(httpGet("127.0.0.1", port, "/status.json").status, 200);
    EXPECT_EQ(httpGet("127.0.0.1", port, "/metrics").status, 200);
}

TEST_F(MonitorStatusPage, ChromiumShowsTheRowsOfTheLivePage) {
    ASSERT_TRUE(startAndWaitForDown()) << (run ? run->err() : "");
    // The test already runs in a namespace of its own, with only loopback.
    ProgramRun chromium({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update", "--disable-sync",
                         "--user-data-dir=" + dir.file("profile"), "--dump-dom",
                         "http://127.0.0.1:" + std::to_string(port) + "/"},
                        {});
    // With --dump-dom Chromium prints the document once it has loaded it and then exits, so the
    // output is complete only after this wait.
    ASSERT_EQ(chromium.wait(90s), 0) << chromium.err();
    const std::string& dom = chromium.out();
    // Address and location are matched together with the markup of their row, which shows that the
    // browser kept the table as it was written.
    EXPECT_NE(dom.find("<tr class=\"down\"><th scope=\"row\">" + Silent + "</th><td>Charlie silent</td>"), std::string::npos)
        << dom.substr(0, 3000);
    EXPECT_NE(dom.find("1 DOWN of 5"), std::string::npos);
}

}  // namespace
}  // namespace quorlan::test
