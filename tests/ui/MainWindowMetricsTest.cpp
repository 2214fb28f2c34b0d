/*
 * Checks the metrics page that the main window serves when its settings name a listening address,
 * and what happens when that address is taken. The settings are written before the window is
 * built, because start-up reads them and opens the port. Echoes and timers run on simulated time
 * moved by loop.advance, while the page is fetched over a real loopback socket.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include "tests/metrics/Exposition.h"
#include "tests/support/FakeNameResolver.h"
#include "tests/support/FakeNetworkServices.h"
#include "tests/support/FixedWallClock.h"
#include "tests/support/HttpClient.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/SimEventLoop.h"
#include "tests/support/TempDir.h"
#include "tests/ui/ModalWatcher.h"
#include "ui/MainWindow.h"

namespace quorlan {
namespace {

// A port that was free a moment ago.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so bind picks a free one, and getsockname reads back which it was.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(fd);
    return ntohs(a.sin_port);
}

class MainWindowMetricsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A location in Latin-1 bytes that are not UTF-8, and one with quotes.
        dir.write("sites.dat", "127.0.0.1\tHead \"office\"\n127.0.0.2\tZ\xfcrich\n");
        echo.script("127.0.0.1", test::ScriptedEchoService::answers());
    }
    // Ping1 is the timeout in seconds, Ping3 the packet delay in milliseconds and Ping4 the site
    // delay in seconds; the advances in the tests add up from these.
    void writeSettings(const std::string& listen) {
        dir.write("trov.ini",
                  "[DatFile]\nDatFile=" + dir.file("sites.dat") +
                      "\n[Ping]\nPing1=1\nPing2=1\nPing3=100\nPing4=1\n[Metrics]\nListen=" +
                      listen + "\n");
    }
    std::unique_ptr<MainWindow> makeForm(std::vector<QString>* messages) {
        // The watcher lives until this function returns, so it records the boxes opened while the
        // window is being built and no later ones.
        test::ModalWatcher watcher([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w))
                messages->push_back(box->windowTitle() + ": " + box->text());
        });
        return std::make_unique<MainWindow>(MainWindow::Services{
            loop, echo, net, dir.folder(), QString(), &clock, dir.file("history.sqlite"), {}, &names});
    }

    test::TempDir dir;
    test::SimEventLoop loop;
    test::ScriptedEchoService echo{loop};
    test::FakeNameResolver names{loop};  // no DNS query leaves the test
    test::FakeNetworkServices net;
    test::FixedWallClock clock{test::localTime(2026, 12, 21, 5, 30, 0)};
};

TEST_F(MainWindowMetricsTest, TheWindowServesTheExpositionOfItsList) {
    const int port = freePort();
    writeSettings(std::to_string(port));  // a bare port: 127.0.0.1
    std::vector<QString> messages;
    auto form = makeForm(&messages);
    // front() is evaluated only when the check fails, and then the list is not empty.
    EXPECT_TRUE(messages.empty()) << messages.front().toStdString();

    // Quotes inside a label value are escaped with a backslash in the exposition.
    const std::string head = "{address=\"127.0.0.1\",ip=\"127.0.0.1\",location=\"Head \\\"office\\\"\"}";
    // The byte FC of the list file is served as the UTF-8 pair C3 BC.
    const std::string zurich = "{address=\"127.0.0.2\",ip=\"127.0.0.2\",location=\"Z\xc3\xbcrich\"}";
    auto s = test::seriesOf(test::httpGet("127.0.0.1", port, "/metrics").body);
    EXPECT_EQ(test::valueOf(s, "quorlan_sites"), "2");
    EXPECT_EQ(test::valueOf(s, "quorlan_echo_requests_total" + zurich), "0");
    // Before the first visit the site's up series is absent rather than 0, so an unvisited site is
    // not taken for one that is down.
    EXPECT_FALSE(test::valueOf(s, "quorlan_site_up" + head));

    // One visit of each site: the first answers, the second never does.
    loop.advance(1000 + 100 + 2 * 1000 + 1000 + 100 + 2 * 1000);
    const test::HttpResponse r = test::httpGet("127.0.0.1", port, "/metrics");
    s = test::seriesOf(r.body);
    EXPECT_EQ(test::valueOf(s, "quorlan_site_up" + head), "1");
    EXPECT_EQ(test::valueOf(s, "quorlan_site_up" + zurich), "0");
    // Every echo to the first was answered, every one to the second timed out.
    const auto headRequests = test::valueOf(s, "quorlan_echo_requests_total" + head);
    ASSERT_TRUE(headRequests);
    EXPECT_NE(*headRequests, "0");
    // Compared with the request count instead of a fixed number, so the test holds however many
    // echoes a visit sends.
    EXPECT_EQ(test::valueOf(s, "quorlan_echo_response_duration_seconds_count" + head),
              headRequests);
    const auto zurichRequests = test::valueOf(s, "quorlan_echo_requests_total" + zurich);
    ASSERT_TRUE(zurichRequests);
    EXPECT_NE(*zurichRequests, "0");
    EXPECT_EQ(test::valueOf(s,
                            "quorlan_echo_failures_total{address=\"127.0.0.2\",ip=\"127.0.0.2\",location="
                            "\"Z\xc3\xbcrich\",reason=\"timeout\"}"),
              zurichRequests);
    // Durations count answers alone. The series is still there with 0 for a site that never
    // answered.
    EXPECT_EQ(test::valueOf(s, "quorlan_echo_response_duration_seconds_count" + zurich), "0");

    const test::PromtoolCheck check = test::promtoolCheck(r.body);
    // This comes last because a skip leaves the test here; the checks above have run by then.
    if (!check.available)
        GTEST_SKIP() << "promtool is missing (Debian package prometheus): not checked by it";
    EXPECT_EQ(check.status, 0) << check.output;
}

TEST_F(MainWindowMetricsTest, APortInUseIsOneMessageNamingTheAddressAndTheWindowGoesOn) {
    // This socket holds its port until the window is built, so the window's own attempt to listen
    // must fail.
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t size = sizeof a;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &size);
    const std::string address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    writeSettings(address);

    std::vector<QString> messages;
    auto form = makeForm(&messages);
    ::close(taken);
    ASSERT_EQ(messages.size(), 1u);
    // The text after the address is matched just by "in use" below, as its exact wording may
    // differ.
    EXPECT_TRUE(messages[0].startsWith(
        QString::fromStdString("Quorlan: Cannot serve metrics on " + address + ": ")))
        << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains("in use")) << messages[0].toStdString();
    // The title row and two sites make three.
    EXPECT_EQ(form->grid().rowCount(), 3) << "the list loaded all the same";
    // Site delay, packet delay and 1 ms for the reply.
    loop.advance(1000 + 100 + 1);
    EXPECT_EQ(form->grid().cell(SiteGrid::Status, 1), "Up") << "the monitor runs";
}

}  // namespace
}  // namespace quorlan
