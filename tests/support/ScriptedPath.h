#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/EchoService.h"
#include "platform/EventLoop.h"

namespace quorlan::test {

// What one router of a scripted path does with a probe.
enum class RouterDoes {
    Forward,         // answers time exceeded where the TTL runs out, else forwards
    ForwardQuietly,  // forwards, never answers time exceeded
    DropAll,         // neither answers nor forwards
    StopForwarding,  // answers time exceeded, forwards nothing
    Reject,  // time exceeded where the TTL runs out, else destination unreachable (rejectCode)
};

struct ScriptedRouter {
    std::string address;  // dotted, or an IPv6 text
    RouterDoes does = RouterDoes::Forward;
    std::uint8_t rejectCode = 1;  // Reject: host unreachable
    int answerBudget = -1;        // time exceeded answers it gives at most; -1: no limit
    std::uint32_t refillMs = 0;   // with a budget: one answer more each this long, as a
                                  // kernel's rate limit gives; 0: never
    std::int64_t refilledAtMs = -1;  // the loop's clock; -1: at the first probe
};

// An echo service for traces in the loop's time: a request with a TTL walks the routers
// in order, each a hop taking `hopMs` one way, and meets the target behind the last. A
// request with no answer times out at its deadline. Every request is recorded.
class ScriptedPath : public EchoService {
  public:
    ScriptedPath(EventLoop& loop, std::string target, std::vector<ScriptedRouter> routers,
                 std::uint32_t hopMs = 1);
    ~ScriptedPath() override;

    struct Sent {
        std::uint8_t ttl;
        std::int64_t atMs;  // the loop's clock
    };
    const std::vector<Sent>& sent() const { return sent_; }
    int inFlight() const;
    // From now on every request fails to send with this errno.
    void failSends(int errorNumber) { sendErrno_ = errorNumber; }
    void setUnavailable(std::string reason) { unavailable_ = std::move(reason); }

    EchoMethod method() const override;
    std::string unavailableReason() const override { return unavailable_; }
    std::unique_ptr<EchoExchange> send(const IpAddress& address,
                                       std::span<const std::uint8_t> payload,
                                       std::uint32_t timeoutMs, Done done) override;
    std::unique_ptr<EchoExchange> sendWithTtl(const IpAddress& address, std::uint8_t ttl,
                                              std::span<const std::uint8_t> payload,
                                              std::uint32_t timeoutMs, Done done) override;

  private:
    void refill(ScriptedRouter& router) const;
    EchoResult answerFor(std::uint8_t ttl, std::uint32_t timeoutMs, std::uint32_t& afterMs);

    EventLoop& loop_;
    std::string target_;
    std::vector<ScriptedRouter> routers_;
    std::uint32_t hopMs_;
    std::vector<Sent> sent_;
    std::shared_ptr<int> inFlight_ = std::make_shared<int>(0);
    int sendErrno_ = 0;
    std::string unavailable_;
};

// An echo service for traces to many targets in the loop's time: `routersTo` gives the
// routers on the way to each target, nearest first (none: the target is not there and
// nothing answers). Every router forwards and answers time exceeded, at most `burst` at
// once and one more each second after, as the kernel's default rate limit lets it; every
// target answers. Each hop takes `hopMs` one way. Every request is recorded.
class ScriptedTree : public EchoService {
  public:
    using RoutersTo = std::function<std::vector<std::string>(const IpAddress& target)>;
    ScriptedTree(EventLoop& loop, RoutersTo routersTo, std::uint32_t hopMs = 1, int burst = 6);
    ~ScriptedTree() override;

    struct Sent {
        IpAddress target;
        std::uint8_t ttl;
        std::int64_t atMs;  // the loop's clock
    };
    const std::vector<Sent>& sent() const { return sent_; }

    EchoMethod method() const override;
    std::string unavailableReason() const override { return {}; }
    std::unique_ptr<EchoExchange> send(const IpAddress& address, std::span<const std::uint8_t> payload,
                                       std::uint32_t timeoutMs, Done done) override;
    std::unique_ptr<EchoExchange> sendWithTtl(const IpAddress& address, std::uint8_t ttl,
                                              std::span<const std::uint8_t> payload, std::uint32_t timeoutMs,
                                              Done done) override;

  private:
    struct Allowance {
        double left = 0;
        std::int64_t atMs = 0;
    };
    bool routerAnswers(const std::string& router, std::int64_t nowMs);

    EventLoop& loop_;
    RoutersTo routersTo_;
    std::uint32_t hopMs_;
    int burst_;
    std::map<std::string, Allowance> allowance_;
    std::vector<Sent> sent_;
    std::shared_ptr<int> inFlight_ = std::make_shared<int>(0);
};

}  // namespace quorlan::test
