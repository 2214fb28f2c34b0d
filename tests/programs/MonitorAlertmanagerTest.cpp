#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/MonitorFixture.h"
#include "tests/support/AlertmanagerServer.h"
#include "tests/support/LoopbackPort.h"

namespace quorlan::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Waits until `done` holds for the receiver's notifications or `limit` passes.
bool notifiedUntil(const WebhookReceiver& receiver, const std::function<bool(const std::vector<json>&)>& done,
                   std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done(receiver.notifications())) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

// The notifications' alerts, each "status alertname address", in order.
std::vector<std::string> told(const std::vector<json>& notifications) {
    std::vector<std::string> out;
    for (const json& n : notifications)
        for (const std::string& a : alertsOf(n)) out.push_back(a);
    return out;
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

const std::string kFiring = "firing QuorlanSiteDown " + Silent;
const std::string kResolved = "resolved QuorlanSiteDown " + Silent;

// quorlan-monitor in the test's namespace posting to a real Alertmanager, which notifies
// the test's own webhook receiver. Alertmanager groups by address, waits 2 s before a
// group's first notification and 3 s between updates.
class MonitorAlertmanager : public MonitorProgram {
protected:
    void SetUp() override {
        if (const auto why = AlertmanagerServer::unavailable(); !why.empty()) GTEST_SKIP() << why;
        MonitorProgram::SetUp();
        if (IsSkipped()) return;
        // Made here, inside the test's namespace, where Alertmanager runs.
        receiver_ = std::make_unique<WebhookReceiver>();
        alertmanager = std::make_unique<AlertmanagerServer>(dir, freeLoopbackPort(), receiver_->port(),
                                                            "[alertname, address]");
        ASSERT_TRUE(alertmanager->ready()) << alertmanager->log();
        dir.write("trov.ini", trovIni(dir.file("sites.dat")) + "[Alerts]\r\nAlertmanager=" + alertmanager->url() +
                                  "\r\nVantage=test-vantage\r\n");
    }
    std::unique_ptr<ProgramRun> startMonitor() {
        return std::make_unique<ProgramRun>(
            std::vector<std::string>{Monitor, "--history", dir.file("history.sqlite")}, ProgramRun::Options{dir.folder()});
    }

    std::unique_ptr<WebhookReceiver> receiver_;
    std::unique_ptr<AlertmanagerServer> alertmanager;
};

TEST_F(MonitorAlertmanager, ASilencedHostFiresOnceWithItsLabelsAndPathThenResolves) {
    auto monitor = startMonitor();
    ASSERT_TRUE(notifiedUntil(*receiver_, [](const auto& n) { return countOf(told(n), kFiring) >= 1; }, 30s))
        << monitor->err() << alertmanager->log();
    const json first = receiver_->notifications().front();
    ASSERT_EQ(first["alerts"].size(), 1u);
    const json& alert = first["alerts"][0];
    EXPECT_EQ(alert["labels"], (json{{"alertname", "QuorlanSiteDown"}, {"address", Silent},
                                     {"location", "Charlie silent"}, {"vantage", "test-vantage"}}));
    EXPECT_EQ(alert["annotations"]["summary"], "Charlie silent is DOWN");
    EXPECT_FALSE(alert["annotations"].value("evidence", "").empty()) << alert.dump();

    // The trace's verdict is posted when the trace ends; Alertmanager holds it.
    const auto pathHeld = [&] {
        for (const json& a : alertmanager->alerts())
            if (a["labels"].value("address", "") == Silent && a["annotations"].contains("path")) return true;
        return false;
    };
    for (int i = 0; i < 150 && !pathHeld(); ++i) std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(pathHeld()) << alertmanager->alerts().dump() << monitor->err();

    filter.unsilence(Silent);
    ASSERT_TRUE(notifiedUntil(*receiver_, [](const auto& n) { return countOf(told(n), kResolved) >= 1; }, 30s))
        << monitor->err();
    const std::vector<std::string> all = told(receiver_->notifications());
    EXPECT_EQ(countOf(all, kFiring), 1u) << testing::PrintToString(all);
    EXPECT_EQ(countOf(all, kResolved), 1u);
    const json last = receiver_->notifications().back();
    EXPECT_TRUE(last["alerts"][0]["annotations"].contains("path")) << last.dump();
    for (const std::string& a : all) EXPECT_NE(a.find(Silent), std::string::npos) << "only the silenced host: " << a;
}

TEST_F(MonitorAlertmanager, AnEndWhileAlertmanagerIsStoppedArrivesWhenItIsBack) {
    auto monitor = startMonitor();
    ASSERT_TRUE(notifiedUntil(*receiver_, [](const auto& n) { return countOf(told(n), kFiring) >= 1; }, 30s))
        << monitor->err() << alertmanager->log();
    alertmanager->stop();
    filter.unsilence(Silent);
    // Long enough for the Up and several failed posts of its end.
    const auto up = [&] { return monitor->out().find("Up\t" + Silent) != std::string::npos; };
    monitor->waitForOutput([&](const std::string& out) { return out.find("Up\t" + Silent) != std::string::npos; },
                           30s);
    ASSERT_TRUE(up()) << monitor->err();
    std::this_thread::sleep_for(3s);
    alertmanager->start();
    ASSERT_TRUE(alertmanager->ready()) << alertmanager->log();
    EXPECT_TRUE(notifiedUntil(*receiver_, [](const auto& n) { return countOf(told(n), kResolved) >= 1; }, 60s))
        << testing::PrintToString(told(receiver_->notifications())) << monitor->err() << alertmanager->log();
    monitor->signal(SIGTERM);
    monitor->wait();
    EXPECT_NE(monitor->err().find("quorlan-monitor: Alertmanager at " + alertmanager->url() + " did not take the alerts"),
              std::string::npos)
        << monitor->err();
    EXPECT_NE(monitor->err().find("takes the alerts again"), std::string::npos) << monitor->err();
}

}  // namespace
}  // namespace quorlan::test
