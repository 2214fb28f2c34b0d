#include "net/IcmpEchoService.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "net/IcmpSocket.h"

namespace quorlan {

namespace {

using Clock = std::chrono::nanoseconds;

// A late reply must never be matched to a newer exchange: a sequence number that timed
// out or was cancelled is not handed out again for this long.
constexpr Clock RetiredGrace = std::chrono::seconds(60);
// Packets read per wake-up, so that a flood of foreign ICMP cannot starve the window;
// the watch is level-triggered and calls again for the rest.
constexpr int MaxReadsPerWake = 256;

std::string dotted(std::uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Raw sockets share one identifier space per namespace; services of this process never
// pick the same one, and a random start keeps us apart from other programs.
std::uint16_t nextRawIdentifier() {
    static std::atomic<std::uint16_t> next{static_cast<std::uint16_t>(std::random_device{}())};
    return next.fetch_add(1);
}

struct Pending {
    std::uint16_t sequence = 0;
    std::uint32_t address = 0;
    std::vector<std::uint8_t> payload;
    std::uint32_t timeoutMs = 0;
    Clock sentAt{};
    Clock deadline{};
    EchoService::Done done;
    std::uint32_t strayFrom = 0;  // a reply to this request came from another address
    bool hadStray = false;
};

EchoResult resultWith(EchoOutcome outcome, std::string detail) {
    EchoResult r;
    r.outcome = outcome;
    r.detail = std::move(detail);
    return r;
}

}  // namespace

// The state the service and its exchanges share. Exchanges hold it weakly, so they may
// outlive the service; the event-loop callbacks hold it weakly too.
class IcmpEchoService::Core : public std::enable_shared_from_this<Core> {
public:
    explicit Core(EventLoop& loop) : loop_(loop), socket_(std::make_unique<IcmpSocket>(nextRawIdentifier())) {
        nextSequence_ = static_cast<std::uint16_t>(std::random_device{}());
    }
    ~Core() { shutdown(); }

    void start();
    EchoMethod method() const { return socket_ ? socket_->method() : EchoMethod::None; }
    std::string reason() const { return socket_ ? socket_->unavailableReason() : std::string(); }
    std::shared_ptr<Pending> send(std::uint32_t address, std::span<const std::uint8_t> payload,
                                  std::uint32_t timeoutMs, Done done);
    void cancel(const std::shared_ptr<Pending>& p);
    void shutdown();

private:
    // Counts the callbacks of ours on the stack: objects they run in cannot be freed now.
    struct Depth {
        explicit Depth(int& d) : d_(d) { ++d_; }
        ~Depth() { --d_; }
        int& d_;
    };

    void onReadable();
    void onDeadlineTimer();
    void checkDeadlines();
    void drain();
    void drainErrors();
    void handle(const IcmpSocket::Packet& packet);
    void handleReply(const IcmpSocket::Packet& packet);
    void handleError(const icmp::QuotedError& error);
    void complete(const std::shared_ptr<Pending>& p, EchoResult result);
    void expireDue();
    void armDeadline();
    std::optional<std::uint16_t> allocateSequence(Clock now);
    std::shared_ptr<Pending> find(std::uint16_t sequence) const;

    EventLoop& loop_;
    std::unique_ptr<IcmpSocket> socket_;
    std::unique_ptr<FdWatch> watch_;
    std::unique_ptr<Timer> timer_;
    std::optional<Clock> armedFor_;
    std::unordered_map<std::uint16_t, std::shared_ptr<Pending>> pending_;
    std::unordered_map<std::uint16_t, Clock> retiredUntil_;
    std::uint16_t nextSequence_ = 0;
    int sendDepth_ = 0;
    int callbackDepth_ = 0;
    bool closed_ = false;
};

namespace {

class IcmpExchange : public EchoExchange {
public:
    IcmpExchange(std::weak_ptr<IcmpEchoService::Core> core, std::shared_ptr<Pending> p)
        : core_(std::move(core)), pending_(std::move(p)) {}
    ~IcmpExchange() override;

private:
    std::weak_ptr<IcmpEchoService::Core> core_;
    std::shared_ptr<Pending> pending_;
};

}  // namespace

void IcmpEchoService::Core::start() {
    if (method() == EchoMethod::None) return;
    std::weak_ptr<Core> weak = weak_from_this();
    watch_ = loop_.watchReadable(socket_->fd(), [weak] {
        if (auto self = weak.lock()) self->onReadable();
    });
    timer_ = loop_.createTimer();
    timer_->setOnTimer([weak] {
        if (auto self = weak.lock()) self->onDeadlineTimer();
    });
}

std::shared_ptr<Pending> IcmpEchoService::Core::send(std::uint32_t address,
                                                     std::span<const std::uint8_t> payload,
                                                     std::uint32_t timeoutMs, Done done) {
    if (closed_ || method() == EchoMethod::None) return nullptr;
    Depth inSend(sendDepth_);
    auto p = std::make_shared<Pending>();
    p->address = address;
    p->payload.assign(payload.begin(), payload.end());
    p->timeoutMs = timeoutMs;
    p->done = std::move(done);

    // A queued ICMP error would make this send fail with that error's errno.
    drainErrors();
    const Clock now = loop_.now();
    const auto sequence = allocateSequence(now);
    if (!sequence) {
        complete(p, resultWith(EchoOutcome::SendError, "Too many echo requests are waiting for replies."));
        return p;
    }
    p->sequence = *sequence;
    p->sentAt = loop_.now();
    p->deadline = p->sentAt + std::chrono::milliseconds(timeoutMs);
    if (const int err = socket_->send(address, p->sequence, p->payload)) {
        EchoResult failed = resultWith(EchoOutcome::SendError, std::string("Cannot send to ") + dotted(address) +
                                                                   ": " + std::strerror(err) + ".");
        failed.errorNumber = err;
        complete(p, std::move(failed));
        return p;
    }
    pending_[p->sequence] = p;
    if (timeoutMs == 0) {
        // Interval 0 never fires: look once for a reply already queued, on the next turn.
        std::weak_ptr<Core> weak = weak_from_this();
        loop_.post([weak] {
            if (auto self = weak.lock()) self->checkDeadlines();
        });
    } else {
        armDeadline();
    }
    return p;
}

void IcmpEchoService::Core::cancel(const std::shared_ptr<Pending>& p) {
    p->done = nullptr;
    const auto it = pending_.find(p->sequence);
    if (it == pending_.end() || it->second != p) return;
    pending_.erase(it);
    retiredUntil_[p->sequence] = loop_.now() + RetiredGrace;
}

void IcmpEchoService::Core::shutdown() {
    if (closed_) return;
    closed_ = true;
    // Exchanges still held by their owners learn that no reply will come.
    auto left = std::move(pending_);
    pending_.clear();
    ++sendDepth_;  // deliver on a later turn: we may be deep inside an owner's call
    for (auto& [sequence, p] : left)
        complete(p, resultWith(EchoOutcome::SendError, "The echo service was closed before a reply came."));
    --sendDepth_;

    struct Parts {
        std::unique_ptr<IcmpSocket> socket;  // declared first: closed after nothing watches it
        std::unique_ptr<Timer> timer;
        std::unique_ptr<FdWatch> watch;
    };
    auto parts = std::make_shared<Parts>();
    parts->socket = std::move(socket_);
    parts->timer = std::move(timer_);
    parts->watch = std::move(watch_);
    // Freeing the watch or timer whose callback is running would pull it from under the
    // loop; let the loop finish that call first.
    if (callbackDepth_ > 0) loop_.post([parts] {});
}

void IcmpEchoService::Core::onReadable() {
    if (closed_) return;
    Depth inCallback(callbackDepth_);
    auto keep = shared_from_this();
    drain();
}

void IcmpEchoService::Core::onDeadlineTimer() {
    if (closed_) return;
    Depth inCallback(callbackDepth_);
    auto keep = shared_from_this();
    timer_->setEnabled(false);
    armedFor_.reset();
    checkDeadlines();
}

void IcmpEchoService::Core::checkDeadlines() {
    if (closed_) return;
    auto keep = shared_from_this();
    // A reply may sit in the queue unread: take it before declaring a loss.
    drain();
    if (closed_) return;
    expireDue();
    if (!closed_) armDeadline();
}

void IcmpEchoService::Core::drain() {
    drainErrors();
    IcmpSocket::Packet packet;
    for (int i = 0; i < MaxReadsPerWake && !closed_; ++i) {
        const auto read = socket_->receive(packet);
        if (read == IcmpSocket::Read::Empty) break;
        // Failed: a pending socket error is reported once; its details sit in the error
        // queue, drained below.
        if (read == IcmpSocket::Read::Got) handle(packet);
    }
    if (!closed_) drainErrors();
}

void IcmpEchoService::Core::drainErrors() {
    IcmpSocket::Packet packet;
    // Until EAGAIN: a queued error keeps the socket signalling POLLERR.
    while (!closed_ && socket_->receiveError(packet) == IcmpSocket::Read::Got)
        if (packet.error) handleError(*packet.error);
}

void IcmpEchoService::Core::handle(const IcmpSocket::Packet& packet) {
    if (packet.reply)
        handleReply(packet);
    else if (packet.error)
        handleError(*packet.error);
}

void IcmpEchoService::Core::handleReply(const IcmpSocket::Packet& packet) {
    const auto& reply = *packet.reply;
    const auto p = find(reply.sequence);
    if (!p) return;
    const icmp::Expectation expected{socket_->identifier(), p->sequence, p->address, p->payload};
    if (!icmp::answers(reply, packet.source, expected)) {
        icmp::Expectation fromElsewhere = expected;
        fromElsewhere.address = packet.source;
        if (icmp::answers(reply, packet.source, fromElsewhere)) {
            p->hadStray = true;
            p->strayFrom = packet.source;
        }
        return;
    }
    const auto rtt = std::chrono::duration_cast<std::chrono::milliseconds>(loop_.now() - p->sentAt);
    EchoResult r;
    r.outcome = EchoOutcome::Reply;
    r.reply.address = packet.source;
    r.reply.status = 0;
    r.reply.roundTripMs = static_cast<std::uint32_t>(std::max<std::int64_t>(0, rtt.count()));
    r.reply.dataSize = static_cast<std::uint16_t>(reply.data.size());
    r.reply.ttl = reply.ttl.value_or(0);
    complete(p, std::move(r));
}

void IcmpEchoService::Core::handleError(const icmp::QuotedError& error) {
    if (error.identifier != socket_->identifier()) return;
    const auto p = find(error.sequence);
    if (!p || error.destination != p->address) return;
    std::string detail = icmp::errorText(error.type, error.code);
    if (error.offender != 0) detail += " (reported by " + dotted(error.offender) + ")";
    EchoResult r = resultWith(EchoOutcome::IcmpError, detail + ".");
    r.icmpType = error.type;
    r.icmpCode = error.code;
    r.reporter = error.offender;
    complete(p, std::move(r));
}

void IcmpEchoService::Core::complete(const std::shared_ptr<Pending>& p, EchoResult result) {
    const auto it = pending_.find(p->sequence);
    if (it != pending_.end() && it->second == p) pending_.erase(it);
    Done done = std::move(p->done);
    p->done = nullptr;
    if (!done) return;
    if (sendDepth_ > 0) {
        // Never inside send(): the caller has not even got its exchange yet.
        std::weak_ptr<Pending> weak = p;
        loop_.post([weak, done = std::move(done), result = std::move(result)] {
            if (weak.lock()) done(result);
        });
        return;
    }
    done(result);
}

void IcmpEchoService::Core::expireDue() {
    const Clock now = loop_.now();
    std::vector<std::shared_ptr<Pending>> due;
    for (const auto& [sequence, p] : pending_)
        if (p->deadline <= now) due.push_back(p);
    for (const auto& p : due) {
        if (closed_) return;
        if (find(p->sequence) != p) continue;  // ended or cancelled by an earlier callback
        retiredUntil_[p->sequence] = now + RetiredGrace;
        std::string detail = "No reply from " + dotted(p->address) + " within " +
                             std::to_string(p->timeoutMs) + " ms";
        if (p->hadStray) detail += "; a reply came from " + dotted(p->strayFrom) + " instead";
        complete(p, resultWith(EchoOutcome::Timeout, detail + "."));
    }
}

void IcmpEchoService::Core::armDeadline() {
    std::optional<Clock> earliest;
    for (const auto& [sequence, p] : pending_)
        if (p->timeoutMs != 0 && (!earliest || p->deadline < *earliest)) earliest = p->deadline;
    if (!earliest) return;  // an armed timer that finds nothing due just stops
    // A timer already due no later than needed will re-arm for the rest when it fires;
    // restarting it for every exchange would cost more than the exchange.
    if (armedFor_ && *armedFor_ <= *earliest) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*earliest - loop_.now()).count();
    const auto ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 1, 0x7fffffff));
    timer_->setEnabled(false);
    timer_->setInterval(ms);
    timer_->setEnabled(true);
    armedFor_ = loop_.now() + std::chrono::milliseconds(ms);
}

std::optional<std::uint16_t> IcmpEchoService::Core::allocateSequence(Clock now) {
    if (retiredUntil_.size() > 4096)
        std::erase_if(retiredUntil_, [now](const auto& e) { return e.second <= now; });
    for (int tries = 0; tries <= 0xffff; ++tries) {
        const std::uint16_t s = nextSequence_++;
        if (pending_.count(s)) continue;
        const auto retired = retiredUntil_.find(s);
        if (retired != retiredUntil_.end()) {
            if (retired->second > now) continue;
            retiredUntil_.erase(retired);
        }
        return s;
    }
    return std::nullopt;
}

std::shared_ptr<Pending> IcmpEchoService::Core::find(std::uint16_t sequence) const {
    const auto it = pending_.find(sequence);
    return it == pending_.end() ? nullptr : it->second;
}

IcmpExchange::~IcmpExchange() {
    if (auto core = core_.lock())
        core->cancel(pending_);
    else
        pending_->done = nullptr;
}

IcmpEchoService::IcmpEchoService(EventLoop& loop) : core_(std::make_shared<Core>(loop)) { core_->start(); }

IcmpEchoService::~IcmpEchoService() { core_->shutdown(); }

EchoMethod IcmpEchoService::method() const { return core_->method(); }

std::string IcmpEchoService::unavailableReason() const { return core_->reason(); }

std::unique_ptr<EchoExchange> IcmpEchoService::send(std::uint32_t address,
                                                    std::span<const std::uint8_t> payload,
                                                    std::uint32_t timeoutMs, Done done) {
    auto p = core_->send(address, payload, timeoutMs, std::move(done));
    if (!p) return nullptr;
    return std::make_unique<IcmpExchange>(core_, std::move(p));
}

}  // namespace quorlan
