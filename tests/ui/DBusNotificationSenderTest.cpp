#include "ui/DBusNotificationSender.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

#include "alerts/ChangeStorms.h"
#include "alerts/DesktopNotifier.h"
#include "monitor/TraceScheduler.h"
#include "ui/qt/QtEventLoop.h"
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

TraceTaken traceOf(const StateChange& c, const char* verdict) {
    TraceTaken t;
    t.site = c.site;
    t.status = c.newStatus;
    t.clockText = c.clockText;
    t.outageStart = c.at.wall;
    t.trace.end = TraceEnd::Silent;
    t.trace.verdict = verdict;
    return t;
}

// The monitor's event stream feeding storms, notifier and the sender under test, on Qt's loop.
struct NotifyingStream {
    NotifyingStream(QDBusConnection bus, DBusNotificationSender::Report report = {}, int callTimeoutMs = 10000,
                    StormRules rules = {})
        : storms(loop, rules),
          sender(
              std::move(bus), [this](const std::optional<SiteKey>& s) { clicked.push_back(s); }, std::move(report),
              callTimeoutMs),
          notifier(sender, [](const SiteKey&) { return std::string("timed out after 2 s"); }) {
        storms.addSink(notifier);
        events.subscribe(storms);
    }
    QtEventLoop loop;
    MonitorEventStream events;
    ChangeStorms storms;
    std::vector<std::optional<SiteKey>> clicked;
    DBusNotificationSender sender;
    DesktopNotifier notifier;
};

class DBusNotificationSenderTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a bus that
    // is not there.
    void SetUp() override { ASSERT_TRUE(bus.running()) << "dbus-daemon did not start"; }
    test::PrivateSessionBus bus;
};

TEST_F(DBusNotificationSenderTest, ADownIsOneNotifyAndTheSitesNextChangeReplacesIt) {
    // The server has its own connection, separate from the sender's, so calls and signals really
    // cross the bus.
    test::RecordingNotificationServer server(bus.connect());
    ASSERT_TRUE(server.registered);
    std::vector<std::string> reported;
    NotifyingStream stream(bus.connect(), [&](const std::string& line) { reported.push_back(line); });
    ASSERT_TRUE(turnUntil([&] { return stream.sender.capabilitiesKnown(); }));

    stream.events.publish(change("10.1.1.1", "Gateway", "Up", "DOWN"));
    ASSERT_TRUE(turnUntil([&] { return server.received.size() == 1; }));
    // The reference is read only before the next publish, because received grows after that.
    const test::ReceivedNotify& down = server.received[0];
    EXPECT_EQ(down.appName, "Quorlan");
    EXPECT_EQ(down.replacesId, 0u);
    EXPECT_EQ(down.icon, "quorlan");
    EXPECT_EQ(down.summary, "Gateway is DOWN");
    EXPECT_EQ(down.body, "10.1.1.1\nMon Dec 21 05:01:22 2026\ntimed out after 2 s");
    EXPECT_EQ(down.actions, (QStringList{"default", "Open"}));
    ASSERT_TRUE(down.hints.contains("urgency"));
    // The notification specification wants urgency as a D-Bus byte, and Qt sends a uchar as one;
    // an int would go out as another type. The levels are 1 for normal, used for the Up below, and
    // 2 for critical.
    EXPECT_EQ(down.hints["urgency"].metaType(), QMetaType::fromType<uchar>());
    EXPECT_EQ(down.hints["urgency"].value<uchar>(), 2);

    // The Up follows at once, before the DOWN's id may be known: it waits for it.
    stream.events.publish(change("10.1.1.1", "Gateway", "DOWN", "Up"));
    stream.events.publish(change("10.1.1.2", "", "Up", "DOWN"));
    ASSERT_TRUE(turnUntil([&] { return server.received.size() == 3; }));
    const test::ReceivedNotify* up = nullptr;
    const test::ReceivedNotify* other = nullptr;
    // The two may arrive in either order, since the Up has an id to wait for and the other site's
    // DOWN has none. Entry 0 is the first DOWN and is left out. If both entries were of one kind,
    // the other pointer would stay null and the assertions below would stop the test.
    for (std::size_t i = 1; i < 3; ++i)
        (server.received[i].summary == "Gateway is Up" ? up : other) = &server.received[i];
    ASSERT_NE(up, nullptr);
    ASSERT_NE(other, nullptr);
    // The server gave 100 to its first notification, the DOWN, so the Up takes its place. A
    // replacesId of 0, as for the other site, asks for a new notification.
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
    // Each traced address gets the same two-hop path with this closing text, which comes back
    // after "Path: " in the update's body. The tracer and the scheduler are declared after the
    // stream, so they go before the loop they use.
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
    // The scheduler is destroyed before the stream, so it is taken off the event list first.
    stream.events.unsubscribe(traces);
}

// A server that takes Notify calls and never answers: the trace's update of a DOWN whose id
// never came is dropped, said once, whether it waited behind the call or came after it gave
// up; never a second notification. A change after it is still shown.
TEST_F(DBusNotificationSenderTest, AnUpdateWhoseIdNeverComesIsDroppedNotShownAsNew) {
    test::RecordingNotificationServer server(bus.connect(), 100, true);
    ASSERT_TRUE(server.registered);
    std::vector<std::string> reported;
    NotifyingStream stream(bus.connect(), [&](const std::string& line) { reported.push_back(line); }, 300);
    ASSERT_TRUE(turnUntil([&] { return stream.sender.capabilitiesKnown(); }));

    const StateChange waiting = change("10.1.1.1", "Gateway", "Up", "DOWN");
    stream.events.publish(waiting);
    ASSERT_TRUE(turnUntil([&] { return server.received.size() == 1; }));
    stream.events.publish(traceOf(waiting, "no answer beyond hop 2 (10.0.2.1)"));  // behind the call
    turnFor(600);  // the call gives up
    const StateChange late = change("10.1.1.2", "Branch", "Up", "DOWN");
    stream.events.publish(late);
    ASSERT_TRUE(turnUntil([&] { return server.received.size() == 2; }));
    turnFor(600);
    stream.events.publish(traceOf(late, "reached 10.1.1.2 in 3 hops"));  // after it gave up
    turnFor(300);

    ASSERT_EQ(server.received.size(), 2u);
    for (const auto& n : server.received) {
        EXPECT_EQ(n.replacesId, 0u);
        EXPECT_FALSE(n.body.contains("Path:")) << n.summary.toStdString();
    }
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].rfind("Quorlan: desktop notifications cannot be shown: org.freedesktop.DBus.Error.NoReply", 0), 0u)
        << reported[0];
    EXPECT_EQ(reported[1].rfind("Quorlan: a notification's update was not shown: the server gave no id for the "
                                "notification it updates (org.freedesktop.DBus.Error.NoReply",
                                0),
              0u)
        << reported[1];

    stream.events.publish(change("10.1.1.1", "Gateway", "DOWN", "Up"));
    ASSERT_TRUE(turnUntil([&] { return server.received.size() == 3; }));
    EXPECT_EQ(server.received[2].summary, "Gateway is Up");
}

// The server restarts (another owner of its name): ids of the first are never sent to the
// second, and an update of a notification the first showed is dropped; the second's own ids
// are used again.
TEST_F(DBusNotificationSenderTest, ARestartedServerGetsNoIdItNeverGave) {
    auto first = std::make_unique<test::RecordingNotificationServer>(bus.connect(), 100);
    ASSERT_TRUE(first->registered);
    // A storm that lasts the whole test, with a summary every 300 ms while changes come.
    std::vector<std::string> reported;
    NotifyingStream stream(bus.connect(), [&](const std::string& line) { reported.push_back(line); }, 10000,
                           StormRules{5, std::chrono::seconds(60), std::chrono::milliseconds(300)});
    ASSERT_TRUE(turnUntil([&] { return stream.sender.capabilitiesKnown(); }));
    const StateChange down = change("10.1.1.1", "Gateway", "Up", "DOWN");
    stream.events.publish(down);
    ASSERT_TRUE(turnUntil([&] { return first->received.size() == 1; }));
    for (int i = 0; i < 8; ++i) stream.events.publish(change("10.2.0." + std::to_string(i), "", "Up", "DOWN"));
    ASSERT_TRUE(turnUntil([&] { return first->received.size() == 2; }));
    turnFor(100);  // both ids come back
    EXPECT_EQ(first->received[1].summary, "8 sites DOWN, 0 Up");

    first->leave();
    test::RecordingNotificationServer second(bus.connect(), 500);
    ASSERT_TRUE(second.registered);
    ASSERT_TRUE(turnUntil([&] { return second.capabilityQuestions > 0; })) << "the new owner was not heard of";
    stream.events.publish(traceOf(down, "no answer beyond hop 2 (10.0.2.1)"));
    turnFor(200);
    EXPECT_TRUE(second.received.empty()) << "an update to a notification the new server never showed";
    EXPECT_EQ(reported, (std::vector<std::string>{"Quorlan: a notification's update was not shown: the server gave no "
                                                  "id for the notification it updates (the notification server was "
                                                  "restarted)"}));

    // The storm goes on: its next summary is a new notification, and the one after replaces it.
    for (int i = 0; i < 3; ++i) stream.events.publish(change("10.3.0." + std::to_string(i), "", "Up", "DOWN"));
    ASSERT_TRUE(turnUntil([&] { return second.received.size() == 1; }));
    EXPECT_EQ(second.received[0].replacesId, 0u);
    for (int i = 0; i < 3; ++i) stream.events.publish(change("10.4.0." + std::to_string(i), "", "Up", "DOWN"));
    ASSERT_TRUE(turnUntil([&] { return second.received.size() == 2; }));
    EXPECT_EQ(second.received[1].replacesId, 500u);
}

TEST_F(DBusNotificationSenderTest, AHundredSitesDownAtOnceAreAtMostTwoNotifications) {
    test::RecordingNotificationServer server(bus.connect());
    ASSERT_TRUE(server.registered);
    NotifyingStream stream(bus.connect());
    ASSERT_TRUE(turnUntil([&] { return stream.sender.capabilitiesKnown(); }));

    // The loop is not turned between the publishes, so the hundred changes come as one burst.
    for (int i = 0; i < 100; ++i)
        stream.events.publish(change("10.2.0." + std::to_string(i), "site " + std::to_string(i), "Up", "DOWN"));
    ASSERT_TRUE(turnUntil([&] { return !server.received.empty(); }));
    // Further notifications get time to arrive; without the wait, the upper bound would be checked
    // as soon as the first one is in.
    turnFor(500);
    EXPECT_LE(server.received.size(), 2u);
    EXPECT_EQ(server.received[0].summary, "100 sites DOWN, 0 Up");
    // The body names the first ten sites, 0 to 9, and counts the rest: 100 - 10 = 90.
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
    // The server records the call before its reply has reached the sender, and until then the
    // sender cannot know that 100 is its own.
    turnFor(100);  // the id comes back to the sender

    // Another program's notification, and another action than the click, are not ours.
    server.invoke(999, "default");
    // The actions list holds pairs of key and label: "default" is the key and "Open" the label
    // shown, so a signal carrying "Open" is not the click.
    server.invoke(100, "Open");
    server.invoke(100, "default");
    ASSERT_TRUE(turnUntil([&] { return !stream.clicked.empty(); }));
    // The two signals to be ignored were sent ahead of the real one, and the extra time lets a
    // wrongly accepted one show up as a second entry.
    turnFor(200);
    ASSERT_EQ(stream.clicked.size(), 1u);
    EXPECT_EQ(stream.clicked[0], (SiteKey{"10.1.1.1", "Gateway"}));
}

// Counts the turns of Qt's loop with a 1 ms timer, to show it kept turning.
struct Ticker {
    // The lambda holds this, and the connection ends with the timer, which is a member of the same
    // object.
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
    // Capturing starts before the stream exists, so a line written while the sender is being built
    // is caught too.
    test::CapturedStderr captured;
    NotifyingStream stream(std::move(bus));
    Ticker ticker;
    stream.events.publish(change("10.1.1.1", "Gateway", "Up", "DOWN"));
    ASSERT_TRUE(turnUntil([&] { return !captured.text().empty(); }));
    // The addresses differ, so these are three further sites and not repeats of the first change.
    for (int i = 0; i < 3; ++i) stream.events.publish(change("10.3.0." + std::to_string(i), "", "Up", "DOWN"));
    const int before = ticker.ticks;
    turnFor(300);
    EXPECT_GT(ticker.ticks, before);
    const std::string text = captured.text();
    // Exactly one line end means that the line is complete and that the later changes added none.
    // The rfind with position 0 tests for a prefix.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.rfind("Quorlan: desktop notifications cannot be shown: ", 0), 0u) << text;
}

TEST_F(DBusNotificationSenderTest, ABusWithoutANotificationServerGivesOneLineAndNothingWaits) {
    // The daemon runs, but no object has registered as the notification server on it.
    expectOneLineAndATurningLoop(bus.connect());
}

TEST(DBusNotificationSenderNoBus, NoBusAtAllGivesOneLineAndNothingWaits) {
    test::TempDir dir;
    const QByteArray before = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // The path lies in a fresh temporary folder where no socket was made, so connecting fails at
    // once. The variable is changed for this one connection attempt.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + dir.file("no-bus-here").c_str());
    QDBusConnection none = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "test-no-bus");
    qputenv("DBUS_SESSION_BUS_ADDRESS", before);
    ASSERT_FALSE(none.isConnected());
    expectOneLineAndATurningLoop(none);
    // Qt keeps a named connection until it is removed by name. A fatal assertion in the helper
    // returns from the helper only, so this line is still reached.
    QDBusConnection::disconnectFromBus("test-no-bus");
}

}  // namespace
}  // namespace quorlan
