#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>

#include "net/IpAddress.h"
#include "platform/EventLoop.h"

namespace quorlan {

// The router a trace's probe is expected to reach: the hop's own address when it is known,
// else the nearest hop below it that is known and how many hops past that one.
struct HopKey {
    std::optional<IpAddress> after;  // none: nothing below is known (beyond is then the TTL)
    int beyond = 0;                  // 0: the probe goes to `after` itself
    auto operator<=>(const HopKey&) const = default;
};

// The hop addresses traces have seen, by target and TTL, to tell where the next trace's
// probes will land: the target's own last path, else that of the last target traced in
// the same /24 (IPv4) or /64 (IPv6).
class HopMemory {
  public:
    static constexpr std::size_t MaxTargets = 20'000;  // then it starts again (about 1 kB a target)

    void learn(const IpAddress& target, int ttl, const IpAddress& hop);
    std::optional<IpAddress> predict(const IpAddress& target, int ttl) const;

  private:
    std::map<IpAddress, std::map<int, IpAddress>> paths_;
    std::map<IpAddress, IpAddress> lastOfPrefix_;
};

// Lets probes of every trace at once go to each router at most once a second after the
// first two: a router answers one source with a short burst of time exceeded messages and
// then about one a second, so a storm of traces through it would read its silence as the
// path's end. A router whose last probes all went unanswered is not held to the rate
// (it is dead, or not there): waiting for it would only slow the trace down.
class HopProbeLimit {
  public:
    static constexpr int Burst = 2;
    static constexpr std::chrono::milliseconds Refill{1000};
    static constexpr int QuietAfter = 3;  // unanswered probes in a row
    static constexpr std::chrono::seconds Forget{30};

    // nullopt: the probe is not wanted any more.
    using KeyOf = std::function<std::optional<HopKey>()>;
    // Sends the probe under `key`; `held` says whether it waited for the router's rate.
    // False when it found nothing to send: the turn costs none of the rate.
    using Send = std::function<bool(const HopKey& key, bool held)>;

    explicit HopProbeLimit(EventLoop& loop);
    ~HopProbeLimit();
    HopProbeLimit(const HopProbeLimit&) = delete;
    HopProbeLimit& operator=(const HopProbeLimit&) = delete;

    // Sends now when the router's rate allows it, else when it does: the oldest first.
    // The key is asked again at each look, since what is known of the path grows.
    void request(KeyOf keyOf, Send send);
    // What came of a probe sent under `key`.
    void answered(const HopKey& key);
    void unanswered(const HopKey& key);
    // Something learned may move waiting probes to another router: look again soon.
    void lookAgain();
    std::size_t waiting() const { return waiting_.size(); }

  private:
    struct Router {
        double tokens = Burst;
        std::chrono::nanoseconds at{};
        int unansweredInARow = 0;
        bool quiet() const { return unansweredInARow >= QuietAfter; }
    };
    struct Waiting {
        KeyOf keyOf;
        Send send;
        bool held = false;
    };

    Router& routerFor(const HopKey& key, std::chrono::nanoseconds now);
    void dispatch();
    void forgetIdle(std::chrono::nanoseconds now);
    static std::chrono::nanoseconds untilNextTurn(const Router& router);
    void armFor(std::chrono::nanoseconds wait);

    EventLoop& loop_;
    std::map<HopKey, Router> routers_;
    std::list<Waiting> waiting_;
    std::unique_ptr<Timer> timer_;
    std::optional<std::chrono::nanoseconds> armedFor_;
    bool lookPosted_ = false;
    std::chrono::nanoseconds forgotAt_{};
    std::shared_ptr<HopProbeLimit*> alive_ = std::make_shared<HopProbeLimit*>(this);
};

}  // namespace quorlan
