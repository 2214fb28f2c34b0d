#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/net/live/EchoRun.h"
#include "tests/support/SimEventLoop.h"

namespace quorlan::nettest {
namespace {

// Real sockets on simulated time. The simulated loop never reports a descriptor ready, so
// replies are read only when the service checks its deadline.

// Fires 5 % early, as a coarse Qt timer may.
class EarlyTimer : public Timer {
public:
    explicit EarlyTimer(std::unique_ptr<Timer> inner) : inner_(std::move(inner)) {
        inner_->setOnTimer([this] { elapsed(); });
    }

protected:
    void startCountdown(std::uint32_t ms) override {
        inner_->setEnabled(false);
        inner_->setInterval(std::max<std::uint32_t>(1, ms - ms / 20));
        inner_->setEnabled(true);
    }
    void stopCountdown() override { inner_->setEnabled(false); }

private:
    std::unique_ptr<Timer> inner_;
};

class EarlyTimerLoop : public EventLoop {
public:
    explicit EarlyTimerLoop(test::SimEventLoop& sim) : sim_(sim) {}
    std::unique_ptr<Timer> createTimer() override { return std::make_unique<EarlyTimer>(sim_.createTimer()); }
    void post(Callback fn) override { sim_.post(std::move(fn)); }
    std::unique_ptr<FdWatch> watchReadable(int fd, Callback cb) override { return sim_.watchReadable(fd, std::move(cb)); }
    std::unique_ptr<FdWatch> watchWritable(int fd, Callback cb) override { return sim_.watchWritable(fd, std::move(cb)); }
    std::chrono::nanoseconds now() const override { return sim_.now(); }

private:
    test::SimEventLoop& sim_;
};

// Fires 1 ms late, as a busy loop's timers do, and reads a clock that does not stand on
// whole milliseconds: each send comes a little later than the last one's fraction.
class LateTimer : public Timer {
public:
    explicit LateTimer(std::unique_ptr<Timer> inner) : inner_(std::move(inner)) {
        inner_->setOnTimer([this] { elapsed(); });
    }

protected:
    void startCountdown(std::uint32_t ms) override {
        inner_->setEnabled(false);
        inner_->setInterval(ms + 1);
        inner_->setEnabled(true);
    }
    void stopCountdown() override { inner_->setEnabled(false); }

private:
    std::unique_ptr<Timer> inner_;
};

class BusyLoop : public EventLoop {
public:
    explicit BusyLoop(test::SimEventLoop& sim) : sim_(sim) {}
    std::unique_ptr<Timer> createTimer() override { return std::make_unique<LateTimer>(sim_.createTimer()); }
    void post(Callback fn) override { sim_.post(std::move(fn)); }
    std::unique_ptr<FdWatch> watchReadable(int fd, Callback cb) override { return sim_.watchReadable(fd, std::move(cb)); }
    std::unique_ptr<FdWatch> watchWritable(int fd, Callback cb) override { return sim_.watchWritable(fd, std::move(cb)); }
    std::chrono::nanoseconds now() const override { return sim_.now() + drift; }
    std::chrono::nanoseconds drift{};

private:
    test::SimEventLoop& sim_;
};

struct Captured {
    std::optional<EchoResult> result;
    std::int64_t atMs = -1;
};

class EchoDeadline : public ::testing::Test {
protected:
    void SetUp() override {
        if (service.method() == EchoMethod::None) GTEST_SKIP() << service.unavailableReason();
    }
    std::unique_ptr<EchoExchange> send(const char* to, std::uint32_t timeoutMs, Captured& c) {
        return service.send(ip(to), echoPayload(), timeoutMs, [this, &c](const EchoResult& r) {
            c.result = r;
            c.atMs = sim.elapsedMs();
        });
    }

    test::SimEventLoop sim;
    EarlyTimerLoop loop{sim};
    IcmpEchoService service{loop};
};

TEST_F(EchoDeadline, EarlyTimerDoesNotEndTheExchangeBeforeItsDeadline) {
    // 0.0.0.0 is answered by 127.0.0.1: a reply that never counts.
    Captured c;
    auto exchange = send("0.0.0.0", 2000, c);
    sim.advance(1999);
    EXPECT_FALSE(c.result);
    sim.advance(1);
    ASSERT_TRUE(c.result);
    EXPECT_EQ(c.atMs, 2000);
    EXPECT_EQ(c.result->outcome, EchoOutcome::Timeout);
    EXPECT_EQ(c.result->detail, "No reply from 0.0.0.0 within 2000 ms; a reply came from 127.0.0.1 instead.");
}

TEST_F(EchoDeadline, ReplyAlreadyQueuedIsTakenBeforeDeclaringALoss) {
    // On time that fires exactly, the first look at the socket is at the deadline.
    IcmpEchoService exact(sim);
    Captured c;
    auto exchange = exact.send(ip("127.0.0.1"), echoPayload(), 1000, [&](const EchoResult& r) {
        c.result = r;
        c.atMs = sim.elapsedMs();
    });
    sim.advance(999);
    EXPECT_FALSE(c.result);
    sim.advance(1);
    ASSERT_TRUE(c.result);
    EXPECT_EQ(c.result->outcome, EchoOutcome::Reply);
    EXPECT_EQ(c.result->reply.roundTripMs, 1000u);  // by the loop's clock, when it was read
}

TEST_F(EchoDeadline, ZeroTimeoutLooksOnceOnTheNextTurn) {
    Captured stray, reply;
    auto a = send("0.0.0.0", 0, stray);
    auto b = send("127.0.0.1", 0, reply);
    EXPECT_FALSE(stray.result);
    EXPECT_FALSE(reply.result);
    sim.runReady();
    ASSERT_TRUE(stray.result);
    ASSERT_TRUE(reply.result);
    EXPECT_EQ(stray.result->outcome, EchoOutcome::Timeout);
    EXPECT_EQ(reply.result->outcome, EchoOutcome::Reply);
    EXPECT_EQ(stray.atMs, 0);
}

TEST_F(EchoDeadline, CancelledExchangeLeavesTheOthersTheirDeadlines) {
    Captured first, second;
    auto a = send("0.0.0.0", 500, first);
    auto b = send("0.0.0.0", 1500, second);
    a.reset();
    sim.advance(1499);
    EXPECT_FALSE(first.result);
    EXPECT_FALSE(second.result);
    sim.advance(1);
    ASSERT_TRUE(second.result);
    EXPECT_EQ(second.atMs, 1500);
    EXPECT_EQ(sim.armedTimers(), 0);  // nothing left waiting, nothing armed
}

TEST_F(EchoDeadline, SendsEveryMillisecondDoNotKeepAnOverdueDeadlineFromFiring) {
    BusyLoop busy(sim);
    IcmpEchoService late(busy);
    // An earlier deadline first, so that the silent one's timer is armed when that one
    // fires, at another fraction of a millisecond than its own deadline.
    auto first = late.send(ip("127.0.0.1"), echoPayload(), 50, [](const EchoResult&) {});
    busy.drift += std::chrono::microseconds(370);
    Captured silent;
    auto exchange = late.send(ip("0.0.0.0"), echoPayload(), 100, [&](const EchoResult& r) {
        silent.result = r;
        silent.atMs = sim.elapsedMs();
    });
    // The pacing of many lanes: one answered echo a millisecond, each at another fraction.
    std::vector<std::unique_ptr<EchoExchange>> others;
    for (int ms = 0; ms < 400 && !silent.result; ++ms) {
        busy.drift += std::chrono::microseconds(370);
        others.push_back(late.send(ip("127.0.0.1"), echoPayload(), 1000, [](const EchoResult&) {}));
        sim.advance(1);
    }
    ASSERT_TRUE(silent.result) << "the deadline never fired";
    EXPECT_EQ(silent.result->outcome, EchoOutcome::Timeout);
    EXPECT_LE(silent.atMs, 100);  // by the timers' clock, which the sends' clock outruns
}

TEST_F(EchoDeadline, RepliesQueuedBeyondOneBatchAreAllTakenBeforeAnyLossIsDeclared) {
    // Loopback answers inside sendto, so every reply waits in the socket when the
    // deadline comes; one read batch holds far fewer than this.
    constexpr int Count = 1500;
    IcmpEchoService exact(sim);
    std::vector<Captured> got(Count);
    std::vector<std::unique_ptr<EchoExchange>> exchanges;
    for (int i = 0; i < Count; ++i) {
        const std::string to = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
        exchanges.push_back(exact.send(ip(to.c_str()), echoPayload(), 1000, [&, i](const EchoResult& r) {
            got[i].result = r;
            got[i].atMs = sim.elapsedMs();
        }));
    }
    sim.advance(1000);
    int replies = 0;
    for (const Captured& c : got) replies += c.result && c.result->outcome == EchoOutcome::Reply;
    EXPECT_EQ(replies, Count);
}

}  // namespace
}  // namespace quorlan::nettest
