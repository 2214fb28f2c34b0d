/*
 * Checks the ping page at three levels: the bare widgets, a whole series against scripted replies
 * in simulated time, and the same series over real ICMP on the Qt event loop. In the series tests
 * an address goes into the combo box, the series is started directly, by the button or by Enter,
 * and the outcome is read back from the page's text. The end of a series shows in the button being
 * enabled again. A full run gives five result lines and then a summary line, with an announcement
 * in front when a name was resolved.
 */
#include "ui/PingPage.h"

#include "tests/support/FakeNameResolver.h"
#include "tests/support/QtChild.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "state/WindowTimers.h"
#include "ping/PingSeries.h"
#include "net/IcmpEchoService.h"
#include "ui/qt/QtEventLoop.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/SimEventLoop.h"

namespace quorlan {
namespace {

// Both events can live on the stack because sendEvent delivers them before it returns and does not
// take ownership. They go straight to the target, so the page need not be shown or have the focus,
// and the caller can check the effect at once.
void sendKey(QWidget* target, int key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

TEST(PingPage, HasItsControlsSetUpAsTheSeriesNeedsThem) {
    PingPage page;
    EXPECT_EQ(test::child<QGroupBox>(page, "pingAddressBox")->title(), "Address to Ping");
    EXPECT_EQ(test::child<QGroupBox>(page, "pingResultsBox")->title(), "Ping Results");
    EXPECT_EQ(test::child<QPushButton>(page, "pingButton")->text(), "&Ping");
    EXPECT_TRUE(test::child<QComboBox>(page, "pingAddress")->isEditable());
    EXPECT_EQ(test::child<QComboBox>(page, "pingAddress")->insertPolicy(), QComboBox::NoInsert);
    EXPECT_EQ(test::child<QComboBox>(page, "pingAddress")->count(), 0);
    EXPECT_FALSE(test::child<QPlainTextEdit>(page, "pingResults")->isReadOnly());
    EXPECT_EQ(test::child<QPlainTextEdit>(page, "pingResults")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(test::child<QPlainTextEdit>(page, "pingResults")->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(test::child<QPlainTextEdit>(page, "pingResults")->toPlainText().isEmpty());
}

TEST(PingPage, EnterGoesToTheKeyHandlerAndIsSwallowedOtherKeysReachTheEdit) {
    // Keys reach the combo box itself when it has the focus, its line edit otherwise.
    for (const bool toCombo : {true, false}) {
        SCOPED_TRACE(toCombo ? "keys sent to the combo box" : "keys sent to its line edit");
        PingPage page;
        std::vector<char> seen;
        page.setOnKeyPress([&](char& key) {
            seen.push_back(key);
            key = 0;
        });
        // The cast gives both branches a common type; QComboBox* and QLineEdit* do not convert to
        // each other.
        QWidget* target = toCombo ? static_cast<QWidget*>(test::child<QComboBox>(page, "pingAddress")) : test::child<QComboBox>(page, "pingAddress")->lineEdit();
        sendKey(target, Qt::Key_A, "a");
        sendKey(target, Qt::Key_Return, "\r");
        sendKey(target, Qt::Key_Enter, "\r");

        // 13 is the carriage return, reported for Return and for the keypad's Enter alike. The "a"
        // is missing from the list because it went to the edit without passing the handler.
        EXPECT_EQ(seen, (std::vector<char>{13, 13}));
        EXPECT_EQ(test::child<QComboBox>(page, "pingAddress")->currentText(), "a");
        EXPECT_EQ(test::child<QComboBox>(page, "pingAddress")->count(), 0) << "Qt must not add the text to the list itself";
    }
}

TEST(PingPage, RewritingTheHistoryKeepsWhatWasTyped) {
    PingPage page;
    test::child<QComboBox>(page, "pingAddress")->setEditText("10.0.0.9");
    // Filling an empty QComboBox makes its first item current, which would put "A" in the edit
    // field unless the page keeps the typed text. The repeated "A" shows that duplicates and order
    // are preserved.
    page.setHistoryItems({"A", "B", "A"});
    EXPECT_EQ(page.historyItems(), (std::vector<std::string>{"A", "B", "A"}));
    EXPECT_EQ(page.editText(), "10.0.0.9");

    page.appendResult("one");
    page.appendResult("two");
    // There is no newline after the last line, so splitting the text at newlines elsewhere gives
    // exactly one entry per result and no empty one at the end.
    EXPECT_EQ(test::child<QPlainTextEdit>(page, "pingResults")->toPlainText(), "one\ntwo");
    page.clearResults();
    EXPECT_TRUE(test::child<QPlainTextEdit>(page, "pingResults")->toPlainText().isEmpty());
}

// Leaves the outcome at its default, which counts as a reply.
test::EchoStep replyAfter(std::uint32_t ms) {
    test::EchoStep step;
    step.afterMs = ms;
    return step;
}

test::EchoStep silence() {
    test::EchoStep step;
    step.outcome = EchoOutcome::Timeout;
    return step;
}

TEST(PingPage, SummarisesTheSeriesOnTheLineAfterItsFive) {
    const test::EchoStep unreachable = test::ScriptedEchoService::icmpError("10.77.1.9").front();
    struct Case {
        const char* name;
        std::vector<test::EchoStep> script;
        QString summary;
    };
    // A script shorter than five steps starts again from its beginning: 4, 7, 5 is played as 4, 7,
    // 5, 4, 7, so the average is 27 / 5 = 5.40. Lost pings stay out of the average but count in
    // the percentage: replies of 4, 7 and 5 give 16 / 3 = 5.33 with 2 of 5, or 40 %, lost.
    const Case cases[] = {
        {"all replies", {replyAfter(4), replyAfter(7), replyAfter(5)},
         "5 sent, 5 received, 0 % lost; round trip min/avg/max 4.00/5.40/7.00 ms"},
        {"some lost", {replyAfter(4), silence(), replyAfter(7), replyAfter(5), silence()},
         "5 sent, 3 received, 40 % lost; round trip min/avg/max 4.00/5.33/7.00 ms; 2 timed out after 2 s"},
        {"an ICMP error among them", {replyAfter(3), unreachable, silence(), unreachable, replyAfter(3)},
         "5 sent, 2 received, 60 % lost; round trip min/avg/max 3.00/3.00/3.00 ms; "
         "2 host unreachable (ICMP 3/1) from 10.77.1.9; 1 timed out after 2 s"},
        {"none", {silence()}, "5 sent, 0 received, 100 % lost; 5 timed out after 2 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything is rebuilt for each case, so no text or history carries over. The loop comes
        // first because the echo service and the timers refer to it, and the series last because
        // it uses all the others; destruction runs the other way round.
        test::SimEventLoop loop;
        test::ScriptedEchoService echo{loop};
        echo.script("10.77.0.5", c.script);
        ProgramState state;
        WindowTimers timers{loop};
        PingPage page;
        PingSeries series{{state, *timers.pingTimer, page, echo}};
        test::child<QComboBox>(page, "pingAddress")->setEditText("10.77.0.5");
        series.start();
        // Milliseconds of simulated time, enough for the slowest case: five timeouts of 2 s come
        // to 10 s even when they run one after another.
        loop.advance(30'000);

        const QStringList lines = test::child<QPlainTextEdit>(page, "pingResults")->toPlainText().split('\n');
        // Guards the indexing below. A failure here leaves the whole test, so the remaining cases
        // do not run.
        ASSERT_EQ(lines.size(), 6);
        // The fifth ping's own line must come before the summary. "some lost" ends with a timeout
        // and so takes the "not reachable" form, while "all replies" ends with a reply.
        EXPECT_TRUE(lines[4].startsWith("Reply from ") || lines[4] == "10.77.0.5: not reachable.");
        EXPECT_EQ(lines[5], c.summary);
        EXPECT_TRUE(test::child<QPushButton>(page, "pingButton")->isEnabled());
    }
}

// Counts what reaches the real service, to show that rejected texts send nothing.
struct CountingEchoService : EchoService {
    explicit CountingEchoService(EchoService& inner) : inner(inner) {}
    EchoMethod method() const override { return inner.method(); }
    std::string unavailableReason() const override { return inner.unavailableReason(); }
    std::unique_ptr<EchoExchange> send(const IpAddress& address, std::span<const std::uint8_t> payload,
                                       std::uint32_t timeoutMs, Done done) override {
        // Counted before the call is passed on, so a send that fails further down is included.
        ++sends;
        return inner.send(address, payload, timeoutMs, std::move(done));
    }
    // Not owned; the wrapped service must outlive this object.
    EchoService& inner;
    int sends = 0;
};

// Runs the series with real sockets and real time; only name resolution is faked. Member order
// matters: each member is built from those above it, and the series, which refers to nearly all of
// them, is destroyed first.
struct LivePing : ::testing::Test {
    QtEventLoop loop;
    IcmpEchoService icmp{loop};
    CountingEchoService echo{icmp};
    ProgramState state;
    WindowTimers timers{loop};
    PingPage page;
    test::FakeNameResolver names{loop};
    PingSeries series{{state, *timers.pingTimer, page, echo, &names}};

    LivePing() {
        Resolution loopback;
        loopback.status = Resolution::Status::Found;
        // The first octet is in the lowest byte: 0x7f, 0x00, 0x00, 0x01 reads as 127.0.0.1.
        loopback.addresses = {IpAddress::v4(0x0100007f)};
        names.answer("loop.test", loopback);
        page.setOnClick([this] { series.start(); });
        page.setOnKeyPress([this](char& key) { series.addressKeyPressed(key); });
    }
    // Clicks the button and processes events until it is enabled again, since replies and timer
    // ticks arrive through the Qt loop. After 20 s it gives up and returns whatever text is there,
    // which leaves the failure to the caller's checks.
    QStringList runSeries(const QString& text) {
        test::child<QComboBox>(page, "pingAddress")->setEditText(text);
        test::child<QPushButton>(page, "pingButton")->click();
        EXPECT_FALSE(test::child<QPushButton>(page, "pingButton")->isEnabled());
        QElapsedTimer clock;
        clock.start();
        while (!test::child<QPushButton>(page, "pingButton")->isEnabled() && clock.elapsed() < 20'000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        return test::child<QPlainTextEdit>(page, "pingResults")->toPlainText().split('\n');
    }
};

TEST_F(LivePing, FiveRepliesFromLoopback) {
    if (icmp.method() == EchoMethod::None) GTEST_SKIP() << "no ICMP socket: " << icmp.unavailableReason();
    QElapsedTimer clock;
    clock.start();
    const QStringList lines = runSeries("127.0.0.1");

    ASSERT_EQ(lines.size(), 6) << lines.join('|').toStdString();
    const QRegularExpression replyLine(R"(^Reply from 127\.0\.0\.1: bytes=32 time=\d+ms TTL=\d+$)");
    for (const QString& line : lines.first(5)) EXPECT_TRUE(replyLine.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(QRegularExpression(R"(^5 sent, 5 received, 0 % lost; round trip min/avg/max [\d.]+/[\d.]+/[\d.]+ ms$)")
                    .match(lines[5])
                    .hasMatch())
        << lines[5].toStdString();
    // The five pings must be spread over time, not sent in one burst.
    EXPECT_GE(clock.elapsed(), 4900);
    EXPECT_EQ(echo.sends, 5);
    EXPECT_EQ(page.historyItems(), std::vector<std::string>{"127.0.0.1"});
}

// A name is announced with its address, then pinged; a name that does not resolve and
// text that is neither an address nor a name send nothing.
TEST_F(LivePing, NamesIpv6AndGarbageGiveTheirLines) {
    if (icmp.method() == EchoMethod::None) GTEST_SKIP() << "no ICMP socket: " << icmp.unavailableReason();
    const QRegularExpression replyLine(R"(^Reply from 127\.0\.0\.1: bytes=32 time=\d+ms TTL=\d+$)");
    QStringList lines = runSeries("loop.test");
    ASSERT_EQ(lines.size(), 7) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], "Pinging loop.test [127.0.0.1]");
    for (const QString& line : lines.mid(1, 5)) EXPECT_TRUE(replyLine.match(line).hasMatch()) << line.toStdString();
    EXPECT_EQ(echo.sends, 5);

    lines = runSeries("localhost");
    // Five copies of the same line plus the summary. The exact match also shows that the previous
    // series' output was cleared. The resolver has an answer for loop.test only, so localhost is
    // not found.
    EXPECT_EQ(lines, QStringList(5, "Cannot resolve localhost: name not found.") << "0 sent, 0 received");
    lines = runSeries("10.0.0.300");
    EXPECT_EQ(lines, QStringList(5, "10.0.0.300: invalid Address.") << "0 sent, 0 received");
    // The counter runs over the whole test, so it still holds the five sends for loop.test.
    EXPECT_EQ(echo.sends, 5) << "no traffic for either";

    // IPv6 goes to the echo engine as it is; no lookup, no announcement.
    EXPECT_EQ(names.asked(), (std::vector<std::string>{"loop.test", "localhost"}));
    // The IPv4 and name checks above have already run when this skips.
    if (icmp.methodFor(IpAddress::Family::V6) == EchoMethod::None) GTEST_SKIP() << "no ICMPv6 socket";
    lines = runSeries("::1");
    ASSERT_EQ(lines.size(), 6) << lines.join('|').toStdString();
    const QRegularExpression v6Line(R"(^Reply from ::1: bytes=32 time=\d+ms TTL=\d+$)");
    for (const QString& line : lines.first(5)) EXPECT_TRUE(v6Line.match(line).hasMatch()) << line.toStdString();
    EXPECT_EQ(names.asked().size(), 2u);
}

TEST_F(LivePing, EnterStartsASeriesWhileTheButtonIsDisabled) {
    test::child<QComboBox>(page, "pingAddress")->setEditText("not-an-address");
    sendKey(test::child<QComboBox>(page, "pingAddress")->lineEdit(), Qt::Key_Return, "\r");
    EXPECT_FALSE(test::child<QPushButton>(page, "pingButton")->isEnabled());
    EXPECT_TRUE(timers.pingTimer->enabled());
    sendKey(test::child<QComboBox>(page, "pingAddress")->lineEdit(), Qt::Key_Return, "\r");
    // The second Enter came while the first series was still running, yet the text is in the
    // history once.
    EXPECT_EQ(page.historyItems(), std::vector<std::string>{"not-an-address"});
    // No events are processed in this test, so the series is still under way and has to be stopped
    // before the fixture is torn down.
    series.shutdown();
}

}  // namespace
}  // namespace quorlan
