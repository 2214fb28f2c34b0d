/*
 * Sends echoes to the loopback address through IcmpEchoService while Qt's own event loop runs, and
 * checks the reply as well as tearing everything down from inside the reply callback. A test calls
 * send(), then spin(), since the callback comes from a turn of the loop and not from send()
 * itself.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <optional>

#include "state/ProgramState.h"
#include "net/IcmpEchoService.h"
#include "ui/qt/QtEventLoop.h"

namespace quorlan {
namespace {

// The window runs the echo service on Qt's loop: socket notifier and precise timers.
class QtEchoService : public ::testing::Test {
protected:
    void SetUp() override {
        service = std::make_unique<IcmpEchoService>(loop);
        // Without a usable echo method there is nothing to measure, so the tests are skipped with
        // the service's reason instead of failing.
        if (service->method() == EchoMethod::None) GTEST_SKIP() << service->unavailableReason();
    }
    // Spins Qt's loop until `quit` is called or `ms` passes.
    void spin(int ms) {
        // The timer is an upper bound: a callback that quits qtLoop sooner ends the wait sooner.
        QTimer::singleShot(ms, &qtLoop, &QEventLoop::quit);
        qtLoop.exec();
    }

    const Payload payload = makeEchoPayload();
    QtEventLoop loop;
    QEventLoop qtLoop;
    // Declared after loop, so it is destroyed before the loop it was built on.
    std::unique_ptr<IcmpEchoService> service;
};

TEST_F(QtEchoService, LocalhostAnswersThroughTheSocketNotifier) {
    std::optional<EchoResult> got;
    auto exchange = service->send(IpAddress::v4(inet_addr("127.0.0.1")), payload, 2000, [&](const EchoResult& r) {
        got = r;
        qtLoop.quit();
    });
    ASSERT_TRUE(exchange);
    EXPECT_FALSE(got);  // never inside send()
    spin(3000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->outcome, EchoOutcome::Reply) << got->detail;
    EXPECT_EQ(got->reply.dataSize, 32);
    EXPECT_EQ(got->reply.ttl, 64);
}

TEST_F(QtEchoService, ServiceMayBeDestroyedInsideTheNotifiersCallback) {
    bool called = false;
    std::unique_ptr<EchoExchange> exchange;
    exchange = service->send(IpAddress::v4(inet_addr("127.0.0.1")), payload, 2000, [&](const EchoResult& r) {
        called = true;
        EXPECT_EQ(r.outcome, EchoOutcome::Reply);
        exchange.reset();
        service.reset();
        QTimer::singleShot(50, &qtLoop, &QEventLoop::quit);  // let the deferred clean-up run
    });
    spin(3000);
    EXPECT_TRUE(called);
    EXPECT_FALSE(service);
}

}  // namespace
}  // namespace quorlan
