#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <set>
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
        alertmanager = std::make_unique<AlertmanagerServer>(dir, freeLoopbackPort(), receiver_->port(), groupBy());
        ASSERT_TRUE(alertmanager->ready()) << alertmanager->log();
        dir.write("trov.ini", trovIni(dir.file("sites.dat")) + "[Alerts]\r\nAlertmanager=" + alertmanager->url() +
                                  "\r\nVantage=test-vantage\r\n");
    }
    virtual std::string groupBy() const { return "[alertname, address]"; }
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

// The window sends to the same Alertmanager, fed by the same news as its notifications.
TEST_F(MonitorAlertmanager, TheWindowFiresAndResolvesTheSameAlert) {
    if (geteuid() != 0) GTEST_SKIP() << "echo requests from the window need root (a raw ICMP socket) here";
    ProgramRun window({QUORLAN_WINDOW_BIN},
                      {dir.folder(),
                       {"QT_QPA_PLATFORM=offscreen", "XDG_DATA_HOME=" + dir.file("data"),
                        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorlan-test-bus", "CANBERRA_DRIVER=none"}});
    ASSERT_TRUE(notifiedUntil(*receiver_, [](const auto& n) { return countOf(told(n), kFiring) >= 1; }, 30s))
        << window.err();
    EXPECT_EQ(receiver_->notifications().front()["alerts"][0]["labels"].value("vantage", ""), "test-vantage");
    filter.unsilence(Silent);
    EXPECT_TRUE(notifiedUntil(*receiver_, [](const auto& n) { return countOf(told(n), kResolved) >= 1; }, 30s))
        << window.err();
    EXPECT_EQ(countOf(told(receiver_->notifications()), kFiring), 1u);
    window.signal(SIGTERM);
    EXPECT_EQ(window.wait(), 0) << window.err();
}

// A restart keeps what fires in the history file: the next run carries a DOWN on without a
// second notification, and ends what it finds Up at its first result, which is no news.
TEST_F(MonitorAlertmanager, WhatFiredBeforeARestartGoesOnOrEndsAfterIt) {
    auto first = startMonitor();
    ASSERT_TRUE(notifiedUntil(*receiver_, [](const auto& n) { return countOf(told(n), kFiring) >= 1; }, 30s))
        << first->err();
    first->signal(SIGTERM);
    ASSERT_EQ(first->wait(), 0) << first->err();

    auto second = startMonitor();
    // The host is DOWN as it was: no line tells it again (see the state kept over restarts).
    std::this_thread::sleep_for(8s);  // beyond Alertmanager's group_interval: a new alert would be told
    EXPECT_EQ(second->out().find("DOWN\t" + Silent), std::string::npos) << second->out();
    EXPECT_EQ(countOf(told(receiver_->notifications()), kFiring), 1u)
        << testing::PrintToString(told(receiver_->notifications()));
    second->signal(SIGTERM);
    ASSERT_EQ(second->wait(), 0) << second->err();

    filter.unsilence(Silent);
    auto third = startMonitor();
    EXPECT_TRUE(notifiedUntil(*receiver_, [](const auto& n) { return countOf(told(n), kResolved) >= 1; }, 30s))
        << testing::PrintToString(told(receiver_->notifications())) << third->err();
    EXPECT_EQ(countOf(told(receiver_->notifications()), kFiring), 1u);
}

// Alertmanager's own silence keeps its notification back; Quorlan still posts the alert.
TEST_F(MonitorAlertmanager, AnAmtoolSilenceOnTheAddressKeepsItQuietThere) {
    const AmtoolRun silence = amtool(*alertmanager, {"silence", "add", "address=" + Silent, "--duration=1h",
                                                     "--comment=maintenance", "--author=test"});
    ASSERT_EQ(silence.status, 0) << silence.output;
    auto monitor = startMonitor();
    const auto held = [&] {
        for (const json& a : alertmanager->alerts())
            if (a["labels"].value("address", "") == Silent && a["status"].value("state", "") == "suppressed")
                return true;
        return false;
    };
    for (int i = 0; i < 150 && !held(); ++i) std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(held()) << alertmanager->alerts().dump() << monitor->err();
    std::this_thread::sleep_for(6s);  // past group_wait and an interval
    EXPECT_TRUE(receiver_->notifications().empty()) << testing::PrintToString(told(receiver_->notifications()));
}

// 200 sites DOWN at once (no route to them), then all answering (their addresses put on
// loopback): Alertmanager's grouped notifications carry every one firing, then resolved.
class MonitorAlertmanagerStorm : public MonitorAlertmanager {
protected:
    std::string groupBy() const override { return "[alertname]"; }
};

TEST_F(MonitorAlertmanagerStorm, TwoHundredSitesDownAreGroupedAndEveryOneResolves) {
    std::vector<Host> hosts;
    for (int i = 0; i < 200; ++i)
        hosts.push_back({"10.77." + std::to_string(i / 100) + "." + std::to_string(i % 100 + 1), "Branch " + std::to_string(i)});
    dir.write("sites.dat", datOf(hosts));
    dir.write("trov.ini", "[Ping]\r\nPing1=1\r\nPing2=1\r\nPing3=20\r\nPing4=0\r\nSitesAtOnce=64\r\n[DatFile]\r\nDatFile=" +
                              dir.file("sites.dat") + "\r\n[Alerts]\r\nAlertmanager=" + alertmanager->url() + "\r\n");
    const auto addresses = [](const std::vector<json>& notifications, const std::string& status) {
        std::set<std::string> out;
        for (const json& n : notifications)
            for (const json& a : n["alerts"])
                if (a.value("status", "") == status) out.insert(a["labels"].value("address", ""));
        return out;
    };
    auto monitor = startMonitor();
    ASSERT_TRUE(notifiedUntil(*receiver_, [&](const auto& n) { return addresses(n, "firing").size() == 200; }, 60s))
        << addresses(receiver_->notifications(), "firing").size() << " firing\n" << monitor->err();
    const std::size_t firingNotes = receiver_->notifications().size();
    EXPECT_LE(firingNotes, 10u) << "grouped, not one notification per site";

    ASSERT_EQ(run({"ip", "addr", "add", "10.77.0.0/23", "dev", "lo"}), 0);
    EXPECT_TRUE(notifiedUntil(*receiver_, [&](const auto& n) { return addresses(n, "resolved").size() == 200; }, 90s))
        << addresses(receiver_->notifications(), "resolved").size() << " resolved\n" << monitor->err();
}

}  // namespace
}  // namespace quorlan::test
