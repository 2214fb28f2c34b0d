/*
 * Paces probes with a token bucket per router and predicts from remembered paths where a probe
 * will land. request() sends at once when the router has a token or is quiet; otherwise the probe
 * joins one waiting list, which dispatch() walks when the timer fires or a posted look runs.
 * Results fed to answered() and unanswered() decide which routers count as quiet.
 */
#include "net/HopProbeLimit.h"

#include <algorithm>

namespace quorlan {

namespace {

// The /24 of an IPv4 address, the /64 of an IPv6 one.
IpAddress prefixOf(IpAddress address) {
    const std::size_t kept = address.isV4() ? 3 : 8;
    std::fill(address.bytes.begin() + static_cast<std::ptrdiff_t>(kept), address.bytes.end(), 0);
    address.scopeId = 0;
    return address;
}

}  // namespace

void HopMemory::learn(const IpAddress& target, int ttl, const IpAddress& hop) {
    // A target already stored never triggers the reset. Both maps are cleared together because
    // predict() relies on every target in lastOfPrefix_ having a path.
    if (paths_.size() >= MaxTargets && !paths_.contains(target)) {
        paths_.clear();
        lastOfPrefix_.clear();
    }
    paths_[target][ttl] = hop;
    lastOfPrefix_[prefixOf(target)] = target;
}

std::optional<IpAddress> HopMemory::predict(const IpAddress& target, int ttl) const {
    const auto at = [ttl](const std::map<int, IpAddress>& path) -> std::optional<IpAddress> {
        const auto it = path.find(ttl);
        return it == path.end() ? std::nullopt : std::optional(it->second);
    };
    // A target whose own path lacks this TTL still falls through to its neighbour's.
    if (const auto own = paths_.find(target); own != paths_.end())
        if (auto hop = at(own->second)) return hop;
    const auto near = lastOfPrefix_.find(prefixOf(target));
    if (near == lastOfPrefix_.end() || near->second == target) return std::nullopt;
    const auto hop = at(paths_.at(near->second));
    // Where the neighbour's path reached the neighbour itself, this one goes elsewhere.
    if (!hop || *hop == near->second) return std::nullopt;
    return hop;
}

HopProbeLimit::HopProbeLimit(EventLoop& loop) : loop_(loop) {}

HopProbeLimit::~HopProbeLimit() = default;

void HopProbeLimit::request(KeyOf keyOf, Send send) {
    // Only the new probe is looked at: a trace asks for all its probes at once, and a look
    // at the whole queue for each would grow with the square of a storm.
    const auto key = keyOf();
    if (!key) return;
    const auto now = loop_.now();
    Router& router = routerFor(*key, now);
    if (router.quiet() || router.tokens >= 1.0) {
        // Tokens are taken only at 1.0 or more and never from a quiet router, so the balance
        // cannot go below zero.
        if (send(*key, false) && !router.quiet()) router.tokens -= 1.0;
        return;
    }
    waiting_.push_back({std::move(keyOf), std::move(send), true});
    armFor(untilNextTurn(router));
}

void HopProbeLimit::answered(const HopKey& key) {
    routerFor(key, loop_.now()).unansweredInARow = 0;
}

void HopProbeLimit::unanswered(const HopKey& key) {
    Router& router = routerFor(key, loop_.now());
    ++router.unansweredInARow;
    // The third miss in a row lifts the rate, so probes already waiting for this router need not
    // sit out the timer.
    if (router.quiet()) lookAgain();
}

void HopProbeLimit::lookAgain() {
    if (lookPosted_ || waiting_.empty()) return;
    lookPosted_ = true;
    // The flag folds many calls into one posted look. The weak pointer expires with the limiter,
    // so a look that runs later does nothing.
    loop_.post([alive = std::weak_ptr<HopProbeLimit*>(alive_)] {
        if (const auto me = alive.lock()) {
            (*me)->lookPosted_ = false;
            (*me)->dispatch();
        }
    });
}

HopProbeLimit::Router& HopProbeLimit::routerFor(const HopKey& key, std::chrono::nanoseconds now) {
    auto [it, made] = routers_.try_emplace(key);
    Router& router = it->second;
    if (made) router.at = now;
    const double earned = std::chrono::duration<double>(now - router.at) /
                          std::chrono::duration<double>(Refill);
    // An empty bucket holds 0.5 after half a second and stops at 2 however long it rests.
    router.tokens = std::min<double>(Burst, router.tokens + earned);
    router.at = now;
    return router;
}

// In the order the probes asked: each goes when its router has a turn, or has gone quiet.
void HopProbeLimit::dispatch() {
    const auto now = loop_.now();
    std::optional<std::chrono::nanoseconds> soonest;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        const auto key = it->keyOf();
        if (!key) {
            it = waiting_.erase(it);
            continue;
        }
        Router& router = routerFor(*key, now);
        if (!router.quiet() && router.tokens < 1.0) {
            it->held = true;
            const auto wait = untilNextTurn(router);
            soonest = soonest ? std::min(*soonest, wait) : wait;
            ++it;
            continue;
        }
        // Taken off the list before the call, since send may come back into request() and append
        // to it.
        Waiting ready = std::move(*it);
        it = waiting_.erase(it);
        if (ready.send(*key, ready.held) && !router.quiet()) router.tokens -= 1.0;
    }
    forgetIdle(now);
    if (soonest) armFor(*soonest);
}

std::chrono::nanoseconds HopProbeLimit::untilNextTurn(const Router& router) {
    // With 0.25 tokens left the wait is 750 ms.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        (1.0 - router.tokens) * std::chrono::duration<double>(Refill));
}

void HopProbeLimit::forgetIdle(std::chrono::nanoseconds now) {
    if (now - forgotAt_ < Forget) return;
    forgotAt_ = now;
    // After this long the bucket would be full anyway; what is lost is the unanswered count, so a
    // quiet router is held to the rate again.
    std::erase_if(routers_, [now](const auto& r) { return now - r.second.at >= Forget; });
}

// The timer only ever moves earlier: the soonest turn of any waiting probe wakes it.
void HopProbeLimit::armFor(std::chrono::nanoseconds wait) {
    if (!timer_) {
        timer_ = loop_.createTimer();
        timer_->setOnTimer([this] {
            timer_->setEnabled(false);
            // Cleared before dispatch(), or armFor() would take the past due time for an earlier
            // wake-up and leave the timer off.
            armedFor_.reset();
            dispatch();
        });
    }
    const auto due = loop_.now() + wait;
    if (armedFor_ && *armedFor_ <= due) return;
    armedFor_ = due;
    // Rounded up so that the token is whole on waking: 750.2 ms becomes 751.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    timer_->setEnabled(false);
    timer_->setInterval(static_cast<std::uint32_t>(std::max<std::int64_t>(1, ms)));
    timer_->setEnabled(true);
}

}  // namespace quorlan
