/*
 * Plays an echo service from scripts, without sending a packet. send() takes the next step of the
 * address's script, works out the result straight away and returns an exchange that schedules its
 * delivery on the event loop. The exchange owns the pending answer while scheduled work refers to
 * it only weakly, so destroying the exchange cancels the answer. The counters are shared with the
 * exchanges, which may therefore outlive the service, though not the loop.
 */
#include "tests/support/ScriptedEchoService.h"

#include <cerrno>

#include <arpa/inet.h>

#include <stdexcept>

namespace quorlan::test {

struct ScriptedEchoService::Counters {
    // Goes up in send() and down once for each exchange, at its delivery or at its cancellation,
    // whichever comes first.
    int inFlight = 0;
    int cancelled = 0;
};

namespace {

struct Pending {
    // Cleared by delivery or by the exchange's destructor; whichever finds it already false leaves
    // the counters alone.
    bool live = true;
    EchoResult result;
    EchoService::Done done;
    std::shared_ptr<ScriptedEchoService::Counters> counters;
};

void deliver(const std::shared_ptr<Pending>& p) {
    if (!p->live) return;
    // Everything is settled before the handler runs, since the handler may destroy the exchange,
    // which must then not count as cancelled, or may read inFlight(). The caller's shared pointer
    // keeps `p` valid throughout.
    p->live = false;
    --p->counters->inFlight;
    auto done = std::move(p->done);
    done(p->result);
}

class ScriptedExchange : public EchoExchange {
public:
    ScriptedExchange(EventLoop& loop, std::shared_ptr<Pending> pending, std::uint32_t afterMs)
        : pending_(std::move(pending)) {
        // If the exchange is gone by the time the posted work runs, lock() yields null and nothing
        // is delivered.
        std::weak_ptr<Pending> weak = pending_;
        auto post = [&loop, weak] {
            loop.post([weak] {
                if (auto p = weak.lock()) deliver(p);
            });
        };
        // A timer of interval 0 never fires, so an answer at once is posted instead.
        if (afterMs == 0) {
            post();
            return;
        }
        // The answer is posted from the tick, so that a done handler that destroys this
        // exchange never destroys the timer inside its own handler.
        timer_ = loop.createTimer();
        // A plain pointer is enough, because the handler belongs to the timer it points to.
        Timer* timer = timer_.get();
        timer_->setInterval(afterMs);
        timer_->setOnTimer([timer, post] {
            // Makes the timer fire once; left enabled, it would post again at each interval.
            timer->setEnabled(false);
            post();
        });
        timer_->setEnabled(true);
    }

    ~ScriptedExchange() override {
        // After a delivery there is nothing left to cancel.
        if (!pending_->live) return;
        pending_->live = false;
        --pending_->counters->inFlight;
        ++pending_->counters->cancelled;
    }

private:
    std::shared_ptr<Pending> pending_;
    std::unique_ptr<Timer> timer_;
};

}  // namespace

std::string dotted(std::uint32_t address) {
    in_addr a{};
    // The address is already in network order, so no byte swap is needed. inet_ntoa returns a
    // shared static buffer, which the returned string copies at once.
    a.s_addr = address;
    return inet_ntoa(a);
}

std::uint32_t networkOrder(const std::string& text) {
    in_addr a{};
    if (inet_aton(text.c_str(), &a) == 0) throw std::invalid_argument("not an address: " + text);
    return a.s_addr;
}

IpAddress ipOf(const std::string& text) {
    in_addr a{};
    // IPv4 is tried first; IPv6 text contains colons, which inet_aton refuses, so it falls through
    // to the next parser.
    if (inet_aton(text.c_str(), &a) != 0) return IpAddress::v4(a.s_addr);
    if (auto v6 = parseIpv6(text)) return *v6;
    throw std::invalid_argument("not an address: " + text);
}

ScriptedEchoService::ScriptedEchoService(EventLoop& loop)
    : loop_(loop), counters_(std::make_shared<Counters>()) {}
ScriptedEchoService::~ScriptedEchoService() = default;

std::vector<EchoStep> ScriptedEchoService::answers(std::uint32_t afterMs) {
    EchoStep s;
    s.afterMs = afterMs;
    return {s};
}

std::vector<EchoStep> ScriptedEchoService::neverAnswers() {
    EchoStep s;
    // No delay is set, because resultFor() delivers a timeout after the timeout given to send().
    s.outcome = EchoOutcome::Timeout;
    return {s};
}

std::vector<EchoStep> ScriptedEchoService::answersEveryOther(std::uint32_t afterMs) {
    EchoStep miss;
    miss.outcome = EchoOutcome::Timeout;
    EchoStep hit;
    hit.afterMs = afterMs;
    // The miss comes first: sends 1, 3 and 5 time out, sends 2 and 4 are answered.
    return {miss, hit};
}

std::vector<EchoStep> ScriptedEchoService::icmpError(const std::string& from,
                                                     std::uint32_t afterMs) {
    EchoStep s;
    s.outcome = EchoOutcome::IcmpError;
    s.afterMs = afterMs;
    s.from = from;
    s.dataSize = 0;
    s.status = 11003;  // what the old library called "destination host unreachable"
    return {s};
}

std::vector<EchoStep> ScriptedEchoService::sendError() {
    EchoStep s;
    s.outcome = EchoOutcome::SendError;
    s.afterMs = 0;
    s.dataSize = 0;
    return {s};
}

void ScriptedEchoService::script(const std::string& address, std::vector<EchoStep> steps) {
    const IpAddress key = ipOf(address);
    scripts_[key] = std::move(steps);
    // A new script starts at its first step, even if the old one was part way through.
    nextStep_[key] = 0;
}

void ScriptedEchoService::setUnavailable(std::string reason) { unavailable_ = std::move(reason); }

int ScriptedEchoService::sentTo(const std::string& address) const {
    int n = 0;
    // Compares text, unlike script(), which parses: `address` has to be spelled as toString()
    // writes it.
    for (const auto& s : sent_) n += s.address == address ? 1 : 0;
    return n;
}

int ScriptedEchoService::inFlight() const { return counters_->inFlight; }
int ScriptedEchoService::cancelled() const { return counters_->cancelled; }

EchoMethod ScriptedEchoService::method() const {
    return unavailable_.empty() ? EchoMethod::DatagramSocket : EchoMethod::None;
}

std::string ScriptedEchoService::unavailableReason() const { return unavailable_; }

EchoResult ScriptedEchoService::resultFor(const EchoStep& step, const IpAddress& address,
                                          std::uint32_t timeoutMs,
                                          std::uint32_t& deliverAfterMs) const {
    EchoResult r;
    r.sentTo = address;
    const bool answered = step.outcome == EchoOutcome::Reply ||
                          step.outcome == EchoOutcome::IcmpError ||
                          step.outcome == EchoOutcome::SendError;
    // An answer due exactly at the timeout is late: with a timeout of 1000, a step at 999 is
    // delivered and one at 1000 is not. Send errors do not depend on the timeout.
    const bool beforeDeadline =
        step.outcome == EchoOutcome::SendError || step.afterMs < timeoutMs;
    if (!answered || !beforeDeadline) {
        r.outcome = EchoOutcome::Timeout;
        r.detail = "no answer";
        // A late answer turns into a timeout at the deadline: a step at 1500 with a timeout of
        // 1000 reports Timeout after 1000 ms.
        deliverAfterMs = timeoutMs;
        return r;
    }
    r.outcome = step.outcome;
    r.reply.from = step.from.empty() ? address : ipOf(step.from);
    // This field holds only IPv4, so an IPv6 sender leaves 0 here and is found in `from`.
    r.reply.address = r.reply.from.isV4() ? r.reply.from.v4NetworkOrder() : 0;
    r.reply.status = step.status;
    r.reply.roundTripMs = step.afterMs;
    // Zero microseconds means not scripted, and the time is derived: 20 ms gives 20000.
    r.reply.roundTripUs = step.roundTripUs ? step.roundTripUs : step.afterMs * 1000;
    r.reply.dataSize = step.dataSize;
    r.reply.ttl = step.ttl;
    if (step.outcome == EchoOutcome::IcmpError) {
        r.detail = "Destination host unreachable";
        // The target's family picks the numbers, not the reporter's.
        r.icmpType = address.isV6() ? 1 : 3;  // address or host unreachable
        r.icmpCode = address.isV6() ? 3 : 1;
        r.reporter = r.reply.address;
        r.reporterAddress = r.reply.from;
    }
    if (step.outcome == EchoOutcome::SendError) {
        r.detail = "Network is unreachable";
        r.errorNumber = ENETUNREACH;
    }
    deliverAfterMs = step.afterMs;
    return r;
}

std::unique_ptr<EchoExchange> ScriptedEchoService::send(const IpAddress& address,
                                                        std::span<const std::uint8_t> payload,
                                                        std::uint32_t timeoutMs, Done done) {
    // The caller gets null, `done` is never called and the attempt is not recorded.
    if (!unavailable_.empty()) return nullptr;
    sent_.push_back({toString(address), {payload.begin(), payload.end()}, timeoutMs, loop_.now()});

    // Holds for an address with no script or an empty one: it times out.
    EchoStep step = neverAnswers().front();
    if (auto it = scripts_.find(address); it != scripts_.end() && !it->second.empty()) {
        std::size_t& next = nextStep_[address];
        // The script repeats from its start: two steps are used as 0, 1, 0, 1. The count is kept
        // for each address, so sends to one do not advance another.
        step = it->second[next % it->second.size()];
        ++next;
    }
    auto pending = std::make_shared<Pending>();
    std::uint32_t afterMs = 0;
    pending->result = resultFor(step, address, timeoutMs, afterMs);
    pending->done = std::move(done);
    pending->counters = counters_;
    // Counted before the exchange is built, because building it schedules the delivery that counts
    // it down.
    ++counters_->inFlight;
    return std::make_unique<ScriptedExchange>(loop_, std::move(pending), afterMs);
}

}  // namespace quorlan::test
