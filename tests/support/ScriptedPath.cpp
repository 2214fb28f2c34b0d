/*
 * Works out the answers to trace probes from a scripted network and delivers them through timers
 * of the event loop. Each sendWithTtl that accepts a probe settles its outcome and delay at the
 * moment of sending, then hands both to a PathExchange, which waits and calls done. ScriptedPath
 * walks one list of routers, each with its own behaviour; ScriptedTree asks a function for the
 * routers of each target and limits how often a router answers. Router budgets change at send
 * time, so what counts for them is the order of sends, not of arrivals.
 */
#include "tests/support/ScriptedPath.h"

#include <algorithm>
#include <cstring>

#include "tests/support/ScriptedEchoService.h"

namespace quorlan::test {

namespace {

// One probe on its way, its result already known. The caller owns it, and destroying it before
// delivery cancels it: done is then not called.
class PathExchange : public EchoExchange {
  public:
    PathExchange(EventLoop& loop, std::shared_ptr<int> inFlight, EchoResult result,
                 std::uint32_t afterMs, EchoService::Done done)
        : inFlight_(std::move(inFlight)), timer_(loop.createTimer()) {
        ++*inFlight_;
        // The closures hold their own reference to the flag, since the posted call can run after
        // this object is gone and must learn that without touching a member.
        auto alive = alive_;
        timer_->setInterval(afterMs);
        // Posted from the tick, so that a done handler that destroys this exchange never
        // destroys the timer inside its own handler.
        timer_->setOnTimer([this, &loop, alive, result, done = std::move(done)]() mutable {
            // A timer repeats until disabled, and this one has a single result to deliver.
            timer_->setEnabled(false);
            loop.post([this, alive, result, done = std::move(done)] {
                if (!*alive) return;
                *alive = false;
                // Counted down before done runs, so inFlight() read from done leaves this probe
                // out. With the flag already false, the destructor does not count it down again.
                --*inFlight_;
                done(result);
            });
        });
        timer_->setEnabled(true);
    }
    ~PathExchange() override {
        if (*alive_) --*inFlight_;
        *alive_ = false;
    }

  private:
    // Shared with the service, so an exchange that outlives it can still count itself down.
    std::shared_ptr<int> inFlight_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<Timer> timer_;
};

// IPv4 dotted or an IPv6 text.
IpAddress addressOf(const std::string& text) {
    if (const auto v6 = parseIpv6(text)) return *v6;
    return IpAddress::v4(networkOrder(text));
}

// Time exceeded or destination unreachable, in the family's own types.
EchoResult icmpError(const std::string& from, bool timeExceeded, std::uint8_t code) {
    const IpAddress reporter = addressOf(from);
    EchoResult r;
    r.outcome = EchoOutcome::IcmpError;
    // Time exceeded is type 11 in ICMP and 3 in ICMPv6; destination unreachable is 3 and 1. A type
    // 3 therefore means nothing without the reporter's family.
    r.icmpType = reporter.isV4() ? (timeExceeded ? 11 : 3) : (timeExceeded ? 3 : 1);
    r.icmpCode = code;
    // This field has room for an IPv4 address only; an IPv6 reporter is found in reporterAddress
    // alone.
    r.reporter = reporter.isV4() ? reporter.v4NetworkOrder() : 0;
    r.reporterAddress = reporter;
    r.detail = "ICMP error from " + from;
    return r;
}

}  // namespace

ScriptedPath::ScriptedPath(EventLoop& loop, std::string target, std::vector<ScriptedRouter> routers,
                           std::uint32_t hopMs)
    : loop_(loop), target_(std::move(target)), routers_(std::move(routers)), hopMs_(hopMs) {}

ScriptedPath::~ScriptedPath() = default;

int ScriptedPath::inFlight() const {
    return *inFlight_;
}

EchoMethod ScriptedPath::method() const {
    return unavailable_.empty() ? EchoMethod::DatagramSocket : EchoMethod::None;
}

std::unique_ptr<EchoExchange> ScriptedPath::send(const IpAddress&, std::span<const std::uint8_t>,
                                                 std::uint32_t, Done) {
    return nullptr;  // traces only
}

// Credits the answers earned since refilledAtMs, in whole steps. The mark moves on by the steps
// credited, not to the present, so the remainder counts next time: with refillMs 1000 and the mark
// at 0, a probe at 2500 earns 2 and leaves the mark at 2000. A negative budget is skipped, as
// adding to it would turn no limit into a limit.
void ScriptedPath::refill(ScriptedRouter& router) const {
    if (router.refillMs == 0 || router.answerBudget < 0) return;
    const std::int64_t nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(loop_.now()).count();
    if (router.refilledAtMs < 0) router.refilledAtMs = nowMs;
    const std::int64_t earned = (nowMs - router.refilledAtMs) / router.refillMs;
    router.answerBudget += static_cast<int>(earned);
    router.refilledAtMs += earned * router.refillMs;
}

// Walks the probe outward and returns at the first router that ends it; running off the end of the
// loop means it met the target. afterMs starts as the deadline and only an answer in time shortens
// it, so a bare EchoResult{} times out at timeoutMs. With three routers and hopMs 1, ttl 2 ends at
// the second router after 4 ms, and ttl 4 or more brings the target's reply after 8 ms.
EchoResult ScriptedPath::answerFor(std::uint8_t ttl, std::uint32_t timeoutMs,
                                   std::uint32_t& afterMs) {
    const auto answerFrom = [&](std::size_t hops, EchoResult r) {
        const std::uint32_t roundTripMs = static_cast<std::uint32_t>(2 * hops) * hopMs_;
        // An answer landing exactly on the deadline already counts as late.
        if (roundTripMs >= timeoutMs) return EchoResult{};  // too late: a timeout
        afterMs = roundTripMs;
        r.errorRoundTripUs = r.outcome == EchoOutcome::IcmpError ? roundTripMs * 1000 : 0;
        return r;
    };
    afterMs = timeoutMs;
    for (std::size_t i = 0; i < routers_.size(); ++i) {
        ScriptedRouter& router = routers_[i];
        const bool ttlRunsOut = static_cast<std::size_t>(ttl) == i + 1;
        switch (router.does) {
            case RouterDoes::DropAll:
                return EchoResult{};
            case RouterDoes::ForwardQuietly:
                if (ttlRunsOut) return EchoResult{};
                continue;
            case RouterDoes::Reject:
                // Only a probe with TTL to spare is rejected; one that runs out here goes on to
                // the time exceeded case below, budget included.
                if (!ttlRunsOut)
                    return answerFrom(i + 1, icmpError(router.address, false, router.rejectCode));
                break;
            case RouterDoes::Forward:
            case RouterDoes::StopForwarding:
                break;
        }
        if (ttlRunsOut) {
            // Refilled before the test, so that a budget of 0 can recover. An answer is taken from
            // the budget even if it then proves too late for the deadline.
            refill(router);
            if (router.answerBudget == 0) return EchoResult{};
            if (router.answerBudget > 0) --router.answerBudget;
            return answerFrom(i + 1, icmpError(router.address, true, 0));
        }
        if (router.does == RouterDoes::StopForwarding) return EchoResult{};
    }
    EchoResult reply;
    reply.outcome = EchoOutcome::Reply;
    reply.reply.from = addressOf(target_);
    reply.reply.address = reply.reply.from.isV4() ? reply.reply.from.v4NetworkOrder() : 0;
    reply.reply.dataSize = 32;
    reply.reply.roundTripUs = static_cast<std::uint32_t>(2 * (routers_.size() + 1)) * hopMs_ * 1000;
    reply.reply.roundTripMs = reply.reply.roundTripUs / 1000;
    return answerFrom(routers_.size() + 1, reply);
}

std::unique_ptr<EchoExchange> ScriptedPath::sendWithTtl(const IpAddress& address, std::uint8_t ttl,
                                                        std::span<const std::uint8_t>,
                                                        std::uint32_t timeoutMs, Done done) {
    // A refused request leaves no entry in sent_, and its done is never called.
    if (!unavailable_.empty() || address != addressOf(target_)) return nullptr;
    sent_.push_back(
        {ttl, std::chrono::duration_cast<std::chrono::milliseconds>(loop_.now()).count()});
    std::uint32_t afterMs = 0;
    EchoResult result;
    if (sendErrno_) {
        result.outcome = EchoOutcome::SendError;
        result.errorNumber = sendErrno_;
        result.detail = std::string("Cannot send: ") + std::strerror(sendErrno_) + ".";
        // A send error also arrives through the exchange, 1 ms later, not from inside this call.
        afterMs = 1;
    } else {
        result = answerFor(ttl, timeoutMs, afterMs);
        if (result.outcome == EchoOutcome::Timeout) result.detail = "No reply";
    }
    return std::make_unique<PathExchange>(loop_, inFlight_, result,
                                          std::max<std::uint32_t>(afterMs, 1), std::move(done));
}

ScriptedTree::ScriptedTree(EventLoop& loop, RoutersTo routersTo, std::uint32_t hopMs, int burst)
    : loop_(loop), routersTo_(std::move(routersTo)), hopMs_(hopMs), burst_(burst) {}

ScriptedTree::~ScriptedTree() = default;

EchoMethod ScriptedTree::method() const { return EchoMethod::DatagramSocket; }

std::unique_ptr<EchoExchange> ScriptedTree::send(const IpAddress&, std::span<const std::uint8_t>, std::uint32_t,
                                                 Done) {
    return nullptr;  // traces only
}

// A token bucket for each router, shared by all targets behind it. It starts full and gains one
// token a second up to burst_, fractions kept: with a burst of 6, six probes at 0 ms are answered
// and a seventh is not; a probe at 500 ms finds 0.5 and is refused, one at 1000 ms finds 1 and is
// answered.
bool ScriptedTree::routerAnswers(const std::string& router, std::int64_t nowMs) {
    auto [it, fresh] = allowance_.try_emplace(router, Allowance{static_cast<double>(burst_), nowMs});
    Allowance& a = it->second;
    a.left = std::min<double>(burst_, a.left + (nowMs - a.atMs) / 1000.0);
    a.atMs = nowMs;
    if (a.left < 1) return false;
    a.left -= 1;
    return true;
}

std::unique_ptr<EchoExchange> ScriptedTree::sendWithTtl(const IpAddress& address, std::uint8_t ttl,
                                                        std::span<const std::uint8_t>, std::uint32_t timeoutMs,
                                                        Done done) {
    const std::int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(loop_.now()).count();
    sent_.push_back({address, ttl, nowMs});
    // Asked anew for each probe, so the function may change a path in the middle of a trace.
    const std::vector<std::string> routers = routersTo_(address);
    EchoResult result;
    std::uint32_t afterMs = timeoutMs;
    const std::uint32_t roundTripMs = 2u * ttl * hopMs_;
    if (ttl <= routers.size()) {
        // The allowance is tested first, so a router spends it even when its answer would come too
        // late.
        if (routerAnswers(routers[ttl - 1u], nowMs) && roundTripMs < timeoutMs) {
            result = icmpError(routers[ttl - 1u], true, 0);
            result.errorRoundTripUs = roundTripMs * 1000;
            afterMs = roundTripMs;
        }
    } else if (!routers.empty() && 2u * (routers.size() + 1) * hopMs_ < timeoutMs) {
        result.outcome = EchoOutcome::Reply;
        result.reply.from = address;
        result.reply.address = address.isV4() ? address.v4NetworkOrder() : 0;
        result.reply.dataSize = 32;
        // The target's distance, not the TTL, sets the delay: behind two routers with hopMs 1 it
        // replies after 6 ms, whether ttl is 3 or 30.
        afterMs = static_cast<std::uint32_t>(2 * (routers.size() + 1)) * hopMs_;
        result.reply.roundTripUs = afterMs * 1000;
        result.reply.roundTripMs = afterMs;
    }
    if (result.outcome == EchoOutcome::Timeout) result.detail = "No reply";
    return std::make_unique<PathExchange>(loop_, inFlight_, result, std::max<std::uint32_t>(afterMs, 1),
                                          std::move(done));
}

}  // namespace quorlan::test
