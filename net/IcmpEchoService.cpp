#include "net/IcmpEchoService.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "net/DeadlineQueue.h"
#include "net/IcmpSocket.h"
#include "net/SequenceTable.h"

namespace quorlan {

namespace {

using Clock = std::chrono::nanoseconds;

// A late reply must never be matched to a newer exchange: a sequence number that timed
// out or was cancelled is not handed out again for this long.
constexpr Clock RetiredGrace = std::chrono::seconds(60);
// Packets read per wake-up, so that a burst of thousands of replies cannot starve the
// window; the watch is level-triggered and calls again for the rest.
constexpr int MaxReadsPerWake = 256;
// A deadline check that finds the socket still full gives the loop a turn and looks
// again rather than declaring losses whose replies wait unread; this many times at most,
// so that a flood never keeps an exchange from timing out.
constexpr int MaxDeferredChecks = 64;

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
    std::uint64_t ticket = 0;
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
    explicit Core(EventLoop& loop)
        : loop_(loop),
          socket_(std::make_unique<IcmpSocket>(nextRawIdentifier())),
          sequences_(static_cast<std::uint16_t>(std::random_device{}())) {}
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
    bool drain();
    void drainErrors();
    void handle(const IcmpSocket::Packet& packet);
    void handleReply(const IcmpSocket::Packet& packet);
    void handleError(const icmp::QuotedError& error);
    void complete(const std::shared_ptr<Pending>& p, EchoResult result);
    void expireDue();
    void armDeadline();
    bool live(const DeadlineQueue::Entry& e) const;
    std::shared_ptr<Pending> find(std::uint16_t sequence) const;
    void forget(const std::shared_ptr<Pending>& p, bool replyMayCome);

    EventLoop& loop_;
    std::unique_ptr<IcmpSocket> socket_;
    std::unique_ptr<FdWatch> watch_;
    std::unique_ptr<Timer> timer_;
    std::optional<Clock> armedFor_;
    std::unordered_map<std::uint16_t, std::shared_ptr<Pending>> pending_;
    SequenceTable sequences_;
    DeadlineQueue deadlines_;
    std::uint64_t nextTicket_ = 1;
    int deferredChecks_ = 0;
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
    const auto sequence = sequences_.take(loop_.now());
    if (!sequence) {
        complete(p, resultWith(EchoOutcome::SendError, "Too many echo requests are waiting for replies."));
        return p;
    }
    p->ticket = nextTicket_++;
    p->sequence = *sequence;
    p->sentAt = loop_.now();
    p->deadline = p->sentAt + std::chrono::milliseconds(timeoutMs);
    pending_[p->sequence] = p;
    if (const int err = socket_->send(address, p->sequence, p->payload)) {
        EchoResult failed = resultWith(EchoOutcome::SendError, std::string("Cannot send to ") + dotted(address) +
                                                                   ": " + std::strerror(err) + ".");
        failed.errorNumber = err;
        complete(p, std::move(failed));
        return p;
    }
    deadlines_.push({p->deadline, p->ticket, p->sequence});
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
    forget(p, true);
}

// Ends `p` in the tables: a reply that still comes is matched to nothing. A number whose
// reply may still be on its way (timed out, cancelled, failed) is held back for the
// grace; one that was answered comes round again only after every other number, which
// keeps a duplicate reply from meeting a newer exchange without holding the space.
void IcmpEchoService::Core::forget(const std::shared_ptr<Pending>& p, bool replyMayCome) {
    const auto it = pending_.find(p->sequence);
    if (it == pending_.end() || it->second != p) return;
    pending_.erase(it);
    sequences_.release(p->sequence, replyMayCome ? loop_.now() + RetiredGrace : loop_.now());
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
    const bool emptied = drain();
    if (closed_) return;
    if (!emptied && deferredChecks_ < MaxDeferredChecks) {
        ++deferredChecks_;
        std::weak_ptr<Core> weak = weak_from_this();
        loop_.post([weak] {
            if (auto self = weak.lock()) self->checkDeadlines();
        });
        return;
    }
    deferredChecks_ = 0;
    expireDue();
    if (!closed_) armDeadline();
}

// Reads one bounded batch; true when the data queue was left empty.
bool IcmpEchoService::Core::drain() {
    drainErrors();
    IcmpSocket::Packet packet;
    bool emptied = false;
    for (int i = 0; i < MaxReadsPerWake && !closed_; ++i) {
        const auto read = socket_->receive(packet);
        if (read == IcmpSocket::Read::Empty) {
            emptied = true;
            break;
        }
        // Failed: a pending socket error is reported once; its details sit in the error
        // queue, drained below.
        if (read == IcmpSocket::Read::Got) handle(packet);
    }
    if (!closed_) drainErrors();
    return emptied;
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
    const auto rtt = std::chrono::duration_cast<std::chrono::microseconds>(loop_.now() - p->sentAt);
    const std::int64_t rttUs = std::max<std::int64_t>(0, rtt.count());
    EchoResult r;
    r.outcome = EchoOutcome::Reply;
    r.reply.address = packet.source;
    r.reply.status = 0;
    r.reply.roundTripMs = static_cast<std::uint32_t>(rttUs / 1000);
    r.reply.roundTripUs = static_cast<std::uint32_t>(std::min<std::int64_t>(rttUs, UINT32_MAX));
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
    forget(p, result.outcome != EchoOutcome::Reply);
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
    // Exchanges that callbacks start now wait for their own look, even with a zero timeout.
    const std::uint64_t startedBefore = nextTicket_;
    const auto isLive = [this](const DeadlineQueue::Entry& e) { return live(e); };
    while (!closed_) {
        // One at a time: a callback may end or start other exchanges. Ties in the heap
        // go by ticket, so the first new one found means no older one is due.
        const auto due = deadlines_.popDue(now, isLive);
        if (!due) break;
        if (due->ticket >= startedBefore) {
            deadlines_.push(*due);
            break;
        }
        const auto p = find(due->sequence);
        std::string detail = "No reply from " + dotted(p->address) + " within " +
                             std::to_string(p->timeoutMs) + " ms";
        if (p->hadStray) detail += "; a reply came from " + dotted(p->strayFrom) + " instead";
        complete(p, resultWith(EchoOutcome::Timeout, detail + "."));
    }
}

void IcmpEchoService::Core::armDeadline() {
    const auto next = deadlines_.earliest([this](const DeadlineQueue::Entry& e) { return live(e); });
    if (!next) return;  // an armed timer that finds nothing due just stops
    // A zero timeout is looked at by the call posted at its send.
    const std::optional<Clock> earliest = next->deadline;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*earliest - loop_.now()).count();
    const auto ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 1, 0x7fffffff));
    // A timer that fires no later than needed will re-arm for the rest when it fires.
    // The margin matters: deadlines fall between milliseconds, and an overdue one (its
    // timer late on a busy loop) would otherwise restart the timer at every send, so
    // that with a send each millisecond it never fired at all.
    const Clock wanted = loop_.now() + std::chrono::milliseconds(ms) + std::chrono::milliseconds(1);
    if (armedFor_ && *armedFor_ <= wanted) return;
    timer_->setEnabled(false);
    timer_->setInterval(ms);
    timer_->setEnabled(true);
    armedFor_ = loop_.now() + std::chrono::milliseconds(ms);
}

bool IcmpEchoService::Core::live(const DeadlineQueue::Entry& e) const {
    const auto p = find(e.sequence);
    return p && p->ticket == e.ticket;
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
