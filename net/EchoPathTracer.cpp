#include "net/EchoPathTracer.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "net/PathTraceText.h"

namespace quorlan {

namespace {

// NotAsked: the retry of a hop that answered one of its first probes or was never silent.
enum class ProbeState { NotAsked, Waiting, InFlight, Answered, Silent };

struct Probe {
    ProbeState state = ProbeState::Waiting;
    std::unique_ptr<EchoExchange> exchange;
    std::uint32_t roundTripUs = 0;
    HopKey key;  // the router it was let go to
};

struct Hop {
    // The first ProbesPerHop, then the one retry a silent hop gets.
    std::array<Probe, EchoPathTracer::ProbesPerHop + 1> probes;
    std::unique_ptr<Timer> retryTimer;

    Hop() { probes.back().state = ProbeState::NotAsked; }
    std::optional<IpAddress> from;
    std::uint8_t icmpType = 0;
    std::uint8_t icmpCode = 0;
    bool final = false;    // the target's reply or an unreachable: nothing lies beyond
    bool reached = false;  // the target's own echo reply
    bool known = false;    // answered on a path traced before: taken as it is

    bool decided() const {
        return std::all_of(probes.begin(), probes.end(), [](const Probe& p) {
            return p.state == ProbeState::Answered || p.state == ProbeState::Silent ||
                   p.state == ProbeState::NotAsked;
        });
    }
    bool answeredAny() const {
        return known || std::any_of(probes.begin(), probes.end(),
                           [](const Probe& p) { return p.state == ProbeState::Answered; });
    }
    // Every first probe timed out and the retry is not yet asked for.
    bool wantsRetry() const {
        const auto first = probes.begin() + EchoPathTracer::ProbesPerHop;
        return probes.back().state == ProbeState::NotAsked && !retryTimer &&
               std::all_of(probes.begin(), first,
                           [](const Probe& p) { return p.state == ProbeState::Silent; });
    }
};

// 32 bytes, as the monitor's echoes carry.
std::vector<std::uint8_t> probePayload() {
    // Bytes 0 to 30 take the digits 0 to 9 over and over, and the last byte stays zero.
    std::vector<std::uint8_t> bytes(32);
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>('0' + i % 10);
    return bytes;
}

}  // namespace

// One trace. The handle the caller holds owns it; the loop's callbacks reach it weakly.
class EchoPathTracer::Run : public std::enable_shared_from_this<Run> {
  public:
    Run(EchoPathTracer::Deps& deps, HopProbeLimit& limit, HopMemory& memory,
        const std::vector<std::uint8_t>& payload, IpAddress target, Done done, Options options)
        : d_(deps), limit_(limit), memory_(memory), payload_(payload), done_(std::move(done)),
          pace_(options.pace ? std::move(options.pace) : d_.pace),
          known_(std::move(options.knownHops)) {
        result_.target = target;
        timeoutMs_ = d_.timeoutMs ? d_.timeoutMs() : 2000;
        if (known_.size() >= static_cast<std::size_t>(MaxHops)) known_.resize(MaxHops - 1);
        // Known hops are decided as they are: nothing is asked of them.
        for (std::size_t i = 0; i < known_.size(); ++i) {
            Hop& hop = hops_[i];
            for (auto& probe : hop.probes) probe.state = ProbeState::NotAsked;
            hop.known = known_[i].from.has_value();
            hop.from = known_[i].from;
            hop.icmpType = known_[i].icmpType;
            hop.icmpCode = known_[i].icmpCode;
        }
    }

    // Every probe asks for its turn at once, in TTL order: a trace waits behind the
    // monitor's queue once, not once a probe. Probes past a known end pass their turn on.
    void start() {
        if (d_.echo.method() == EchoMethod::None) return fail(d_.echo.unavailableReason());
        for (int ttl = static_cast<int>(known_.size()) + 1; ttl <= MaxHops; ++ttl)
            for (int index = 0; index < ProbesPerHop; ++index) requestProbe(ttl, index);
    }

    // Nothing of this run happens any more; its callback never runs.
    void cancel() {
        finished_ = true;
        done_ = nullptr;
        dropInFlight();
        names_.clear();
        nameTimer_.reset();
    }

  private:
    // First the router's turn, then the shared rate's.
    void requestProbe(int ttl, int index) {
        std::weak_ptr<Run> weak = weak_from_this();
        limit_.request(
            [weak, ttl]() -> std::optional<HopKey> {
                auto self = weak.lock();
                if (!self || self->finished_) return std::nullopt;
                return self->keyFor(ttl);
            },
            [weak, ttl, index](const HopKey& key, bool held) {
                auto self = weak.lock();
                return self && self->pace(ttl, index, key, held);
            });
    }

    // The router a probe of `ttl` reaches: the hop's own answer or a guess from other
    // traces, else so many hops past the nearest that is known.
    HopKey keyFor(int ttl) const {
        for (int t = ttl; t >= 1; --t) {
            const Hop& hop = hops_[t - 1];
            auto address = hop.from ? hop.from : memory_.predict(result_.target, t);
            if (address) return {address, ttl - t};
        }
        return {std::nullopt, ttl};
    }

    bool pace(int ttl, int index, const HopKey& key, bool held) {
        if (finished_ || ttl > endTtl()) return false;
        Hop& hop = hops_[ttl - 1];
        // Its hop answered while it waited: it would only spend the router's next answer.
        if (held && index == 1 && hop.answeredAny()) {
            hop.probes[index].state = ProbeState::NotAsked;
            decideIfEnded();
            return false;
        }
        hop.probes[index].key = key;
        std::weak_ptr<Run> weak = weak_from_this();
        auto send = [weak, ttl, index] {
            auto self = weak.lock();
            return self && self->send(ttl, index);
        };
        if (pace_)
            pace_(send);
        else
            d_.loop.post(send);
        return true;
    }

    // What a probe's answer tells the router limit and later traces.
    void learnFrom(const Probe& probe, int ttl, const EchoResult& r) {
        if (r.outcome == EchoOutcome::Timeout) return limit_.unanswered(probe.key);
        limit_.answered(probe.key);
        const IpAddress& from = r.outcome == EchoOutcome::Reply ? r.reply.from : r.reporterAddress;
        if (from == IpAddress{}) return;
        memory_.learn(result_.target, ttl, from);
        limit_.lookAgain();
    }

    // The lowest hop known to end the path, else the last hop tried.
    int endTtl() const {
        for (int ttl = 1; ttl <= MaxHops; ++ttl)
            if (hops_[ttl - 1].final) return ttl;
        return MaxHops;
    }

    // False when there is nothing to send: the trace is over, or the path ends before `ttl`.
    bool send(int ttl, int index) {
        if (finished_) return false;
        if (ttl > endTtl()) {
            if (index == ProbesPerHop) hops_[ttl - 1].probes[index].state = ProbeState::NotAsked;
            return false;
        }
        Probe& probe = hops_[ttl - 1].probes[index];
        probe.state = ProbeState::InFlight;
        std::weak_ptr<Run> weak = weak_from_this();
        probe.exchange =
            d_.echo.sendWithTtl(result_.target, static_cast<std::uint8_t>(ttl), payload_,
                                timeoutMs_, [weak, ttl, index](const EchoResult& r) {
                                    if (auto self = weak.lock()) self->probeDone(ttl, index, r);
                                });
        if (!probe.exchange) {
            const std::string why = d_.echo.unavailableReason();
            fail(why.empty()
                     ? "Quorlan cannot trace " + toString(result_.target) + " on this system."
                     : why);
            return false;
        }
        return true;
    }

    void probeDone(int ttl, int index, const EchoResult& r) {
        if (finished_) return;
        Hop& hop = hops_[ttl - 1];
        Probe& probe = hop.probes[index];
        if (r.outcome != EchoOutcome::SendError) learnFrom(probe, ttl, r);
        switch (r.outcome) {
            case EchoOutcome::Reply:
                answered(hop, probe, r.reply.roundTripUs, r.reply.from, echoReplyType(), 0);
                hop.final = hop.reached = true;
                break;
            case EchoOutcome::IcmpError:
                answered(hop, probe, r.errorRoundTripUs, r.reporterAddress, r.icmpType, r.icmpCode);
                if (isUnreachable(result_.target.family, r.icmpType)) hop.final = true;
                break;
            case EchoOutcome::Timeout:
                probe.state = ProbeState::Silent;
                if (hop.wantsRetry() && ttl <= highestAnswered() + SilentHopsToEnd)
                    return retryLater(ttl);
                break;
            case EchoOutcome::SendError:
                return fail(r.detail);
        }
        if (hop.final) dropBeyond(ttl);
        decideIfEnded();
    }

    int highestAnswered() const {
        for (int ttl = MaxHops; ttl >= 1; --ttl)
            if (hops_[ttl - 1].answeredAny()) return ttl;
        return 0;
    }

    // A router that has just spent its burst of time exceeded answers again about a
    // second later: a hop is asked once more then before it is "*". Hops far past the
    // last answer are not: they would not be shown.
    void retryLater(int ttl) {
        Hop& hop = hops_[ttl - 1];
        hop.retryTimer = d_.loop.createTimer();
        std::weak_ptr<Run> weak = weak_from_this();
        hop.retryTimer->setOnTimer([weak, ttl] {
            auto self = weak.lock();
            if (self) self->askAgain(ttl);
        });
        hop.retryTimer->setInterval(static_cast<std::uint32_t>(RetryAfter.count()));
        hop.retryTimer->setEnabled(true);
        hop.probes.back().state = ProbeState::Waiting;
    }

    void askAgain(int ttl) {
        hops_[ttl - 1].retryTimer->setEnabled(false);
        requestProbe(ttl, ProbesPerHop);
    }

    void answered(Hop& hop, Probe& probe, std::uint32_t roundTripUs, const IpAddress& from,
                  std::uint8_t type, std::uint8_t code) {
        probe.state = ProbeState::Answered;
        probe.roundTripUs = roundTripUs;
        if (hop.from) return;  // the first answer names the hop
        hop.from = from;
        hop.icmpType = type;
        hop.icmpCode = code;
        lookUpName(from);
    }

    // An echo reply's ICMP type: 0 in ICMPv4, 129 in ICMPv6.
    std::uint8_t echoReplyType() const { return result_.target.isV4() ? 0 : 129; }

    // Probes past the end would only tell what is already known.
    void dropBeyond(int ttl) {
        for (int t = ttl + 1; t <= MaxHops; ++t)
            for (auto& probe : hops_[t - 1].probes) releaseLater(std::move(probe.exchange));
    }

    // Decides on the hops known so far, in TTL order: a hop not yet decided stops the look.
    // Every probe is in flight at once, so a run of silent hops ends the path only when no
    // hop beyond it has answered, nor may still answer.
    void decideIfEnded() {
        int lastAnswered = 0;
        int silentRun = 0;
        const int end = endTtl();
        for (int ttl = 1; ttl <= end; ++ttl) {
            const Hop& hop = hops_[ttl - 1];
            if (!hop.decided()) return;
            if (!hop.answeredAny()) {
                ++silentRun;
            } else {
                lastAnswered = ttl;
                silentRun = 0;
            }
            if (hop.final)
                return finish(hop.reached ? TraceEnd::Reached : TraceEnd::Unreachable, ttl,
                              lastAnswered);
            if (silentRun == SilentHopsToEnd && highestAnswered() < ttl) {
                if (!decidedUpTo(end)) return;
                return finish(TraceEnd::Silent, ttl, lastAnswered);
            }
        }
        finish(TraceEnd::Silent, end, lastAnswered);
    }

    bool decidedUpTo(int end) const {
        for (int ttl = 1; ttl <= end; ++ttl)
            if (!hops_[ttl - 1].decided()) return false;
        return true;
    }

    void finish(TraceEnd end, int lastTtl, int lastAnswered) {
        result_.end = end;
        result_.lastAnsweringHop = lastAnswered;
        for (int ttl = 1; ttl <= lastTtl; ++ttl) {
            const Hop& hop = hops_[ttl - 1];
            if (static_cast<std::size_t>(ttl) <= known_.size()) {
                result_.hops.push_back(known_[ttl - 1]);
                result_.hops.back().ttl = ttl;
                continue;
            }
            TraceHop out;
            out.ttl = ttl;
            out.from = hop.from;
            out.icmpType = hop.icmpType;
            out.icmpCode = hop.icmpCode;
            for (const auto& probe : hop.probes)
                if (probe.state != ProbeState::NotAsked)
                    out.probes.push_back({probe.state == ProbeState::Answered, probe.roundTripUs});
            result_.hops.push_back(std::move(out));
        }
        pathKnown_ = true;
        finished_ = true;
        dropInFlight();
        forgetNamesBeyondTheEnd();
        deliverWhenNamed();
    }

    // Hops that answered past the end (a probe beyond three silent hops) are not shown:
    // the result does not wait for their names.
    void forgetNamesBeyondTheEnd() {
        std::erase_if(names_, [this](const auto& n) {
            return std::none_of(result_.hops.begin(), result_.hops.end(),
                                [&n](const TraceHop& hop) { return hop.from == n.first; });
        });
    }

    void fail(const std::string& why) {
        result_.end = TraceEnd::Failed;
        result_.failure = why;
        // A failed trace reports its reason and no partial path.
        result_.hops.clear();
        finished_ = true;
        names_.clear();
        dropInFlight();
        deliver();
    }

    void lookUpName(const IpAddress& address) {
        // One lookup per address, even if it answers at several hops.
        if (!d_.names || names_.count(address)) return;
        // The entry must exist before nameOf() is called, as named() ignores addresses it does not
        // find. References into a map stay valid when others are added.
        Name& name = names_[address];
        std::weak_ptr<Run> weak = weak_from_this();
        name.request =
            d_.names->nameOf(address, NameTimeout, [weak, address](const std::string& found) {
                if (auto self = weak.lock()) self->named(address, found);
            });
        if (!name.request) name.done = true;
    }

    void named(const IpAddress& address, const std::string& found) {
        auto it = names_.find(address);
        if (it == names_.end() || it->second.done) return;
        it->second.done = true;
        it->second.name = found;
        // Before the path is known a name is just stored; finish() checks for missing ones itself.
        if (pathKnown_) deliverWhenNamed();
    }

    // The path is known; the names of its hops follow within the lookups' short timeout,
    // and a lookup that never calls back does not hold the trace past that.
    void deliverWhenNamed() {
        const bool waiting =
            std::any_of(names_.begin(), names_.end(), [](const auto& n) { return !n.second.done; });
        if (!waiting) return deliver();
        // Each further name comes through here again; the wait is measured from the first time and
        // not extended.
        if (nameTimer_) return;
        nameTimer_ = d_.loop.createTimer();
        std::weak_ptr<Run> weak = weak_from_this();
        nameTimer_->setOnTimer([weak] {
            if (auto self = weak.lock()) self->deliver();
        });
        // The extra 100 lets lookups that end at their own timeout report first.
        nameTimer_->setInterval(static_cast<std::uint32_t>(NameTimeout.count()) + 100);
        nameTimer_->setEnabled(true);
    }

    void deliver() {
        // Both the last name and the timer can lead here; the first one wins.
        if (delivered_) return;
        delivered_ = true;
        if (nameTimer_) nameTimer_->setEnabled(false);
        for (auto& hop : result_.hops) {
            if (!hop.from) continue;
            const auto it = names_.find(*hop.from);
            if (it != names_.end()) hop.name = it->second.name;
        }
        result_.verdict = traceVerdict(result_);
        // Never inside the caller's trace() or the echo service's callback.
        std::weak_ptr<Run> weak = weak_from_this();
        d_.loop.post([weak] {
            auto self = weak.lock();
            if (!self || !self->done_) return;
            // Moved out first, because the callback may destroy the handle, and cancel() clears
            // `done_`. `self` keeps the run and its result alive meanwhile.
            Done done = std::move(self->done_);
            self->done_ = nullptr;
            done(self->result_);
        });
    }

    void dropInFlight() {
        for (auto& hop : hops_) {
            for (auto& probe : hop.probes) releaseLater(std::move(probe.exchange));
            hop.retryTimer.reset();
        }
    }

    // An exchange may be the one whose callback runs now: it goes on a later turn.
    void releaseLater(std::unique_ptr<EchoExchange> exchange) {
        if (!exchange) return;
        // A posted callback must be copyable, which a unique_ptr capture is not. The empty body is
        // enough: the exchange goes when the loop discards the callback.
        std::shared_ptr<EchoExchange> held(std::move(exchange));
        d_.loop.post([held] {});
    }

    struct Name {
        std::unique_ptr<ResolveRequest> request;
        std::string name;
        bool done = false;
    };

    EchoPathTracer::Deps& d_;
    HopProbeLimit& limit_;
    HopMemory& memory_;
    const std::vector<std::uint8_t>& payload_;
    Done done_;
    Pace pace_;
    std::vector<TraceHop> known_;
    PathTrace result_;
    std::uint32_t timeoutMs_ = 0;
    std::array<Hop, MaxHops> hops_;
    std::map<IpAddress, Name> names_;
    std::unique_ptr<Timer> nameTimer_;
    bool pathKnown_ = false;
    bool finished_ = false;
    bool delivered_ = false;
};

namespace {

class RunHandle : public TraceRun {
  public:
    explicit RunHandle(std::shared_ptr<EchoPathTracer::Run> run) : run_(std::move(run)) {}
    // Cancels explicitly, since a callback in progress can hold the run a little longer than this
    // handle does.
    ~RunHandle() override { run_->cancel(); }

  private:
    std::shared_ptr<EchoPathTracer::Run> run_;
};

}  // namespace

EchoPathTracer::EchoPathTracer(Deps deps)
    : d_(std::move(deps)), limit_(d_.loop), payload_(probePayload()) {}

// Handles may outlive the tracer. After this cancel a run holds no exchanges, so the handle's own
// cancel() later does not reach for the dependencies that are gone.
EchoPathTracer::~EchoPathTracer() {
    for (auto& weak : runs_)
        if (auto run = weak.lock()) run->cancel();
}

std::unique_ptr<TraceRun> EchoPathTracer::trace(const IpAddress& target, Done done) {
    return traceWithin(target, {}, std::move(done));
}

std::unique_ptr<TraceRun> EchoPathTracer::traceWithin(const IpAddress& target, Options options, Done done) {
    auto run = std::make_shared<Run>(d_, limit_, memory_, payload_, target, std::move(done), std::move(options));
    std::erase_if(runs_, [](const std::weak_ptr<Run>& r) { return r.expired(); });
    runs_.push_back(run);
    run->start();
    return std::make_unique<RunHandle>(std::move(run));
}

}  // namespace quorlan
