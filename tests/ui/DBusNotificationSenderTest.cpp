#include "ui/DBusNotificationSender.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

#include "alerts/ChangeStorms.h"
#include "alerts/DesktopNotifier.h"
#include "monitor/TraceScheduler.h"
#include "platform/qt/QtEventLoop.h"
#include "tests/support/CapturedStderr.h"
#include "tests/support/QtPrivateBus.h"
#include "tests/support/QtTurns.h"
#include "tests/support/ScriptedPathTracer.h"

namespace quorlan {
namespace {

using test::turnFor;
using test::turnUntil;

StateChange change(const std::string& address, const std::string& location, const char* from, const char* to) {
    StateChange c;
    c.site = {address, location};
    c.oldStatus = statusFromText(from);
    c.newStatus = statusFromText(to);
    c.clockText = "Mon Dec 21 05:01:22 2026";
    return c;
}

// The monitor's event stream feeding storms, notifier and the sender under test, on Qt's loop.
struct NotifyingStream {
    NotifyingStream(QDBusConnection bus, DBusNotificationSender::Report report = {})
        : sender(std::move(bus), [this](const std::optional<SiteKey>& s) { clicked.push_back(s); }, std::move(report)),
          notifier(sender, [](const SiteKey&) { return std::string("timed out after 2 s"); }) {
        storms.addSink(notifier);
        events.subscribe(storms);
    }
    QtEventLoop loop;
    MonitorEventStream events;
    ChangeStorms storms{loop};
    std::vector<std::optional<SiteKey>> clicked;
    DBusNotificationSender sender;
    DesktopNotifier notifier;
};

class DBusNotificationSenderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.running()) << "dbus-daemon did not start"; }
    test::PrivateSessionBus bus;
};

TEST_F(DBusNotificationSenderTest, ADownIsOneNotifyAndTheSitesNextChangeReplacesIt) {
    test::RecordingNotificationServer server(bus.connect());
    ASSERT_TRUE(server.registered);
    std::vector<std::string> reported;
    NotifyingStream stream(bus.connect(), [&](const std::string& line) { reported.push_back(line); });
    ASSERT_TRUE(turnUntil([&] { return stream.sender.capabilitiesKnown(); }));

    stream.events.publish(change("10.1.1.1", "Gateway", "Up", "DOWN"));
    ASSERT_TRUE(turnUntil([&] { return server.received.size() == 1; }));
    const test::ReceivedNotify& down = server.received[0];
    EXPECT_EQ(down.appName, "Quorlan");
    EXPECT_EQ(down.replacesId, 0u);
    EXPECT_EQ(down.icon, "quorlan");
    EXPECT_EQ(down.summary, "Gateway is DOWN");
    EXPECT_EQ(down.body, "10.1.1.1\nMon Dec 21 05:01:22 2026\ntimed out after 2 s");
    EXPECT_EQ(down.actions, (QStringList{"default", "Open"}));
    ASSERT_TRUE(down.hints.contains("urgency"));
    EXPECT_EQ(down.hints["urgency"].metaType(), QMetaType::fromType<uchar>());
    EXPECT_EQ(down.hints["urgency"].value<uchar>(), 2);

    // The Up follows at once, before the DOWN's id may be known: it waits for it.
    stream.events.publish(change("10.1.1.1", "Gateway", "DOWN", "Up"));
    stream.events.publish(change("10.1.1.2", "", "Up", "DOWN"));
    ASSERT_TRUE(turnUntil([&] { return server.received.size() == 3; }));
    const test::ReceivedNotify* up = nullptr;
    const test::ReceivedNotify* other = nullptr;
    for (std::size_t i = 1; i < 3; ++i)
        (server.received[i].summary == "Gateway is Up" ? up : other) = &server.received[i];
    ASSERT_NE(up, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(up->replacesId, 100u);
    EXPECT_EQ(up->hints["urgency"].value<uchar>(), 1);
    EXPECT_EQ(up->body, "10.1.1.1\nMon Dec 21 05:01:22 2026");
    EXPECT_EQ(other->summary, "10.1.1.2 is DOWN");
    EXPECT_EQ(other->replacesId, 0u);
    EXPECT_TRUE(reported.empty());
}

// The DOWN is not held back for its trace: it goes at once, and the trace's verdict
// follows as an update of that notification, by the id the server gave it.
TEST_F(DBusNotificationSenderTest, TheTraceUpdatesTheDownNotificationInPlace) {
    test::RecordingNotificationServer server(bus.connect());
    ASSERT_TRUE(server.registered);
    NotifyingStream stream(bus.connect());
    test::ScriptedPathTracer tracer(
        stream.loop,
        [](const IpAddress& a) {
            return test::ScriptedPathTracer::pathTo(a, 2, TraceEnd::Silent, "no answer beyond hop 2 (10.0.2.1)");
        },
        300);
    TraceScheduler traces(stream.loop, tracer, stream.events);
    stream.events.subscribe(traces);
    ASSERT_TRUE(turnUntil([&] { return stream.sender.capabilitiesKnown(); }));

    stream.events.publish(change("10.1.1.1", "Gateway", "Up", "DOWN"));
    ASSERT_TRUE(turnUntil([&] { return server.received.size() == 1; }));
    EXPECT_EQ(server.received[0].replacesId, 0u);
    EXPECT_EQ(server.received[0].body, "10.1.1.1\nMon Dec 21 05:01:22 2026\ntimed out after 2 s") << "no path yet";
    ASSERT_TRUE(turnUntil([&] { return server.received.size() == 2; }));
    const test::ReceivedNotify& update = server.received[1];
    EXPECT_EQ(update.replacesId, 100u);
    EXPECT_EQ(update.summary, "Gateway is DOWN");
    EXPECT_EQ(update.body,
              "10.1.1.1\nMon Dec 21 05:01:22 2026\ntimed out after 2 s\nPath: no answer beyond hop 2 (10.0.2.1)");
    EXPECT_EQ(update.hints["urgency"].value<uchar>(), 2);
    stream.events.unsubscribe(traces);
}

TEST_F(DBusNotificationSenderTest, AHundredSitesDownAtOnceAreAtMostTwoNotifications) {
    test::RecordingNotificationServer server(bus.connect());
    ASSERT_TRUE(server.registered);
    NotifyingStream stream(bus.connect());
    ASSERT_TRUE(turnUntil([&] { return stream.sender.capabilitiesKnown(); }));

    for (int i = 0; i < 100; ++i)
        stream.events.publish(change("10.2.0." + std::to_string(i), "site " + std::to_string(i), "Up", "DOWN"));
    ASSERT_TRUE(turnUntil([&] { return !server.received.empty(); }));
    turnFor(500);
    EXPECT_LE(server.received.size(), 2u);
    EXPECT_EQ(server.received[0].summary, "100 sites DOWN, 0 Up");
    EXPECT_TRUE(server.received[0].body.startsWith("site 0\nsite 1\n"));
    EXPECT_TRUE(server.received[0].body.endsWith("site 9\nand 90 more"));
}

TEST_F(DBusNotificationSenderTest, ADefaultActionOnOneOfItsOwnNotificationsIsTheSiteClicked) {
    test::RecordingNotificationServer server(bus.connect());
    ASSERT_TRUE(server.registered);
    NotifyingStream stream(bus.connect());
    ASSERT_TRUE(turnUntil([&] { return stream.sender.capabilitiesKnown(); }));
    stream.events.publish(change("10.1.1.1", "Gateway", "Up", "DOWN"));
    ASSERT_TRUE(turnUntil([&] { return server.received.size() == 1; }));
    turnFor(100);  // the id comes back to the sender

    // Another program's notification, and another action than the click, are not ours.
    server.invoke(999, "default");
    server.invoke(100, "Open");
    server.invoke(100, "default");
    ASSERT_TRUE(turnUntil([&] { return !stream.clicked.empty(); }));
    turnFor(200);
    ASSERT_EQ(stream.clicked.size(), 1u);
    EXPECT_EQ(stream.clicked[0], (SiteKey{"10.1.1.1", "Gateway"}));
}

// Counts the turns of Qt's loop with a 1 ms timer, to show it kept turning.
struct Ticker {
    Ticker() {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start(1);
    }
    QTimer timer;
    int ticks = 0;
};

// Notifications that cannot be shown: the loop keeps turning and standard error hears of
// it once, however many changes follow.
void expectOneLineAndATurningLoop(QDBusConnection bus) {
    test::CapturedStderr captured;
    NotifyingStream stream(std::move(bus));
    Ticker ticker;
    stream.events.publish(change("10.1.1.1", "Gateway", "Up", "DOWN"));
    ASSERT_TRUE(turnUntil([&] { return !captured.text().empty(); }));
    for (int i = 0; i < 3; ++i) stream.events.publish(change("10.3.0." + std::to_string(i), "", "Up", "DOWN"));
    const int before = ticker.ticks;
    turnFor(300);
    EXPECT_GT(ticker.ticks, before);
    const std::string text = captured.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.rfind("Quorlan: desktop notifications cannot be shown: ", 0), 0u) << text;
}

TEST_F(DBusNotificationSenderTest, ABusWithoutANotificationServerGivesOneLineAndNothingWaits) {
    expectOneLineAndATurningLoop(bus.connect());
}

TEST(DBusNotificationSenderNoBus, NoBusAtAllGivesOneLineAndNothingWaits) {
    test::TempDir dir;
    const QByteArray before = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + dir.file("no-bus-here").c_str());
    QDBusConnection none = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "test-no-bus");
    qputenv("DBUS_SESSION_BUS_ADDRESS", before);
    ASSERT_FALSE(none.isConnected());
    expectOneLineAndATurningLoop(none);
    QDBusConnection::disconnectFromBus("test-no-bus");
}

}  // namespace
}  // namespace quorlan
