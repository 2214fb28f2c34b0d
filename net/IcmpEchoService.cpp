#include "net/IcmpEchoService.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "net/DeadlineQueue.h"
#include "net/IcmpSocket.h"
#include "net/ReceiveTimestamp.h"
#include "net/SequenceTable.h"

namespace quorlan {

namespace {

using Clock = std::chrono::nanoseconds;

// A late reply must never be matched to a newer exchange: a sequence number that timed
// out or was cancelled is not handed out again for this long.
constexpr Clock RetiredGrace = std::chrono::seconds(60);
// Packets read per wake-up, so that a burst of thousands of replies cannot starve the
// window; the watch is level-triggered and calls again for the rest.
constexpr std::size_t MaxReadsPerWake = 256;
// Each socket has 65,536 sequence numbers, each held back RetiredGrace after a loss: at
// 20,000 echoes a second to silent hosts 1.2 million are busy, which 19 sockets hold.
// Past this many the sends fail, which says the rate is beyond what we can tell apart.
constexpr std::size_t MaxSockets = 64;
// A queued reply costs about 832 bytes of receive buffer; the reader may stall this long
// (a busy window, a modal dialog) without a reply being dropped.
constexpr std::uint32_t QueuedReplyBytes = 900;
constexpr std::uint32_t StallMsToAbsorb = 250;
// A deadline check that finds the socket still full gives the loop a turn and looks
// again rather than declaring losses whose replies wait unread; this many times at most,
// so that a flood never keeps an exchange from timing out.
constexpr int MaxDeferredChecks = 64;

using Family = IpAddress::Family;

// ::ffff:a.b.c.d is an IPv4 host, which no ICMPv6 socket sends to.
IpAddress unmapped(const IpAddress& address) {
    static constexpr std::array<std::uint8_t, 12> prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (!address.isV6() || !std::equal(prefix.begin(), prefix.end(), address.bytes.begin())) return address;
    std::uint32_t v4;
    std::memcpy(&v4, address.bytes.data() + 12, 4);
    return IpAddress::v4(v4);
}

// Raw sockets share one identifier space per namespace; services of this process never
// pick the same one, and a random start keeps us apart from other programs.
std::uint16_t nextRawIdentifier() {
    static std::atomic<std::uint16_t> next{static_cast<std::uint16_t>(std::random_device{}())};
    return next.fetch_add(1);
}

// The wall clock the kernel stamps with; the loop's monotonic clock that deadlines use.
class LoopClocks : public EchoClocks {
public:
    explicit LoopClocks(const EventLoop& loop) : loop_(loop) {}
    std::chrono::nanoseconds wallNow() const override { return system_.wallNow(); }
    std::chrono::nanoseconds monotonicNow() const override { return loop_.now(); }

private:
    const EventLoop& loop_;
    SystemEchoClocks system_;
};

// An exchange's place in the tables: which socket, and its sequence number there.
std::uint32_t keyOf(std::size_t socket, std::uint16_t sequence) {
    return static_cast<std::uint32_t>(socket << 16) | sequence;
}

// One socket of one family with its identifier and its own sequence numbers.
struct Channel {
    std::unique_ptr<IcmpSocket> socket;
    std::unique_ptr<FdWatch> watch;
    SequenceTable sequences;
};

struct Pending {
    std::uint64_t ticket = 0;
    std::uint32_t key = 0;
    std::uint16_t sequence = 0;
    IpAddress address;
    std::vector<std::uint8_t> payload;
    std::uint32_t timeoutMs = 0;
    std::uint8_t ttl = 0;  // 0: the system's default
    EchoInstant sent;  // both clocks just before the request left
    Clock deadline{};
    EchoService::Done done;
    IpAddress strayFrom;  // a reply to this request came from another address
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
    Core(EventLoop& loop, const EchoClocks* clocks)
        : loop_(loop), loopClocks_(loop), clocks_(clocks ? *clocks : loopClocks_) {
        channels_.push_back(openChannel(Family::V4));
        method_ = channels_.front()->socket->method();
        reason_ = channels_.front()->socket->unavailableReason();
    }
    ~Core() { shutdown(); }

    void start();
    EchoMethod method() const { return closed_ ? EchoMethod::None : method_; }
    EchoMethod methodFor(Family family) const;
    std::string reason() const { return reason_; }
    const EchoTimingCounts& timing() const { return timing_; }
    std::size_t socketCount() const { return channels_.size(); }
    void expectRate(std::uint32_t echoesPerSecond);
    std::shared_ptr<Pending> send(const IpAddress& address, std::span<const std::uint8_t> payload,
                                  std::uint32_t timeoutMs, Done done, std::uint8_t ttl = 0);
    void cancel(const std::shared_ptr<Pending>& p);
    void shutdown();

private:
    // Counts the callbacks of ours on the stack: objects they run in cannot be freed now.
    struct Depth {
        explicit Depth(int& d) : d_(d) { ++d_; }
        ~Depth() { --d_; }
        int& d_;
    };

    static std::unique_ptr<Channel> openChannel(Family family);
    bool openFirstV6();
    void watch(std::size_t index);
    std::optional<std::uint32_t> takeKey(Family family);
    void onReadable(std::size_t index);
    void onDeadlineTimer();
    void checkDeadlines();
    bool drain(std::size_t index);
    bool drainAll();
    void drainErrors(std::size_t index);
    void handle(std::size_t index, const IcmpSocket::Packet& packet, const EchoInstant& readAt);
    void handleReply(std::size_t index, const IcmpSocket::Packet& packet, const EchoInstant& readAt);
    int sendOn(std::size_t index, Pending& p);
    void handleError(std::size_t index, const IcmpSocket::Packet& packet, const EchoInstant& readAt);
    std::uint32_t roundTripOf(const Pending& p, const IcmpSocket::Packet& packet, const EchoInstant& readAt);
    void complete(const std::shared_ptr<Pending>& p, EchoResult result);
    void expireDue();
    void armDeadline();
    bool live(const DeadlineQueue::Entry& e) const;
    std::shared_ptr<Pending> find(std::uint32_t key) const;
    void forget(const std::shared_ptr<Pending>& p, bool replyMayCome);

    EventLoop& loop_;
    LoopClocks loopClocks_;
    const EchoClocks& clocks_;
    EchoMethod method_ = EchoMethod::None;  // IPv4's, which the service's method() tells
    std::string reason_;
    // IPv6's socket opens on the first IPv6 send: lists without IPv6 need none.
    std::optional<EchoMethod> v6Method_;
    std::string v6Reason_;
    mutable std::optional<EchoMethod> v6Foreseen_;  // methodFor's look before that
    // Both families' sockets; a socket's index is part of its exchanges' keys.
    std::vector<std::unique_ptr<Channel>> channels_;
    std::array<std::size_t, 2> current_{};  // per family, the socket whose numbers are handed out now
    int receiveBufferBytes_ = 0;
    std::unique_ptr<Timer> timer_;
    std::optional<Clock> armedFor_;
    std::unordered_map<std::uint32_t, std::shared_ptr<Pending>> pending_;
    DeadlineQueue deadlines_;
    EchoTimingCounts timing_;
    std::vector<IcmpSocket::Packet> batch_;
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

std::unique_ptr<Channel> IcmpEchoService::Core::openChannel(Family family) {
    return std::make_unique<Channel>(Channel{std::make_unique<IcmpSocket>(nextRawIdentifier(), family), nullptr,
                                             SequenceTable(static_cast<std::uint16_t>(std::random_device{}()))});
}

EchoMethod IcmpEchoService::Core::methodFor(Family family) const {
    if (closed_) return EchoMethod::None;
    if (family == Family::V4) return method_;
    if (v6Method_) return *v6Method_;
    // A socket opened and closed at once: the one the first IPv6 send will open.
    if (!v6Foreseen_) v6Foreseen_ = IcmpSocket(nextRawIdentifier(), Family::V6).method();
    return *v6Foreseen_;
}

// True when an ICMPv6 socket is open; else v6Reason_ says why none can be.
bool IcmpEchoService::Core::openFirstV6() {
    if (v6Method_) return *v6Method_ != EchoMethod::None;
    auto channel = openChannel(Family::V6);
    v6Method_ = channel->socket->method();
    v6Reason_ = channel->socket->unavailableReason();
    if (*v6Method_ == EchoMethod::None) return false;
    if (receiveBufferBytes_ > 0) channel->socket->reserveReceiveBuffer(receiveBufferBytes_);
    channels_.push_back(std::move(channel));
    current_[1] = channels_.size() - 1;
    watch(current_[1]);
    return true;
}

void IcmpEchoService::Core::start() {
    if (method() == EchoMethod::None) return;
    watch(0);
    std::weak_ptr<Core> weak = weak_from_this();
    timer_ = loop_.createTimer();
    timer_->setOnTimer([weak] {
        if (auto self = weak.lock()) self->onDeadlineTimer();
    });
}

void IcmpEchoService::Core::watch(std::size_t index) {
    std::weak_ptr<Core> weak = weak_from_this();
    Channel& c = *channels_[index];
    c.watch = loop_.watchReadable(c.socket->fd(), [weak, index] {
        if (auto self = weak.lock()) self->onReadable(index);
    });
}

void IcmpEchoService::Core::expectRate(std::uint32_t echoesPerSecond) {
    const auto bytes = static_cast<std::uint64_t>(echoesPerSecond) * QueuedReplyBytes * StallMsToAbsorb / 1000;
    receiveBufferBytes_ = static_cast<int>(std::min<std::uint64_t>(bytes, 1u << 30));
    for (auto& c : channels_)
        if (c->socket && c->socket->method() != EchoMethod::None) c->socket->reserveReceiveBuffer(receiveBufferBytes_);
}

// A free number of the family's socket in use, else of its others in turn, else of a
// new socket of that family.
std::optional<std::uint32_t> IcmpEchoService::Core::takeKey(Family family) {
    const Clock now = loop_.now();
    std::size_t& current = current_[family == Family::V4 ? 0 : 1];
    for (std::size_t tried = 0; tried < channels_.size(); ++tried) {
        const std::size_t index = (current + tried) % channels_.size();
        if (channels_[index]->socket->family() != family) continue;
        if (const auto sequence = channels_[index]->sequences.take(now)) {
            current = index;
            return keyOf(index, *sequence);
        }
    }
    if (channels_.size() >= MaxSockets) return std::nullopt;
    auto channel = openChannel(family);
    const EchoMethod expected = family == Family::V4 ? method_ : v6Method_.value_or(EchoMethod::None);
    if (channel->socket->method() != expected) return std::nullopt;  // the system refused one more
    if (receiveBufferBytes_ > 0) channel->socket->reserveReceiveBuffer(receiveBufferBytes_);
    channels_.push_back(std::move(channel));
    current = channels_.size() - 1;
    watch(current);
    const auto sequence = channels_[current]->sequences.take(now);
    return keyOf(current, *sequence);
}

std::shared_ptr<Pending> IcmpEchoService::Core::send(const IpAddress& to,
                                                     std::span<const std::uint8_t> payload,
                                                     std::uint32_t timeoutMs, Done done, std::uint8_t ttl) {
    if (closed_ || method() == EchoMethod::None) return nullptr;
    Depth inSend(sendDepth_);
    const IpAddress address = unmapped(to);
    auto p = std::make_shared<Pending>();
    p->address = address;
    p->payload.assign(payload.begin(), payload.end());
    p->timeoutMs = timeoutMs;
    p->ttl = ttl;
    p->done = std::move(done);

    if (address.isV6() && !openFirstV6()) {
        complete(p, resultWith(EchoOutcome::SendError, "Cannot send to " + toString(address) + ": " + v6Reason_));
        return p;
    }
    const auto key = takeKey(address.family);
    if (!key) {
        complete(p, resultWith(EchoOutcome::SendError, "Too many echo requests are waiting for replies."));
        return p;
    }
    const std::size_t index = *key >> 16;
    // A queued ICMP error would make this send fail with that error's errno.
    drainErrors(index);
    p->ticket = nextTicket_++;
    p->key = *key;
    p->sequence = static_cast<std::uint16_t>(*key & 0xffff);
    pending_[p->key] = p;
    const int err = sendOn(index, *p);
    p->deadline = p->sent.monotonic + std::chrono::milliseconds(timeoutMs);
    if (err) {
        EchoResult failed = resultWith(EchoOutcome::SendError, "Cannot send to " + toString(address) + ": " +
                                                                   std::strerror(err) + ".");
        failed.errorNumber = err;
        complete(p, std::move(failed));
        return p;
    }
    deadlines_.push({p->deadline, p->ticket, p->key});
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

// A datagram socket with IP_RECVERR fails the next send with the errno of an ICMP error
// that came in meanwhile, and that request never leaves; the error's details wait in the
// error queue. A trace has dozens of those on the way at once. So the queue is read and
// the request sent once more; a second failure is the send's own.
int IcmpEchoService::Core::sendOn(std::size_t index, Pending& p) {
    IcmpSocket& socket = *channels_[index]->socket;
    const int err = socket.send(p.address, p.sequence, p.payload, p.ttl, clocks_, p.sent);
    if (err == 0 || socket.method() != EchoMethod::DatagramSocket) return err;
    drainErrors(index);
    if (closed_) return err;
    return socket.send(p.address, p.sequence, p.payload, p.ttl, clocks_, p.sent);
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
    const auto it = pending_.find(p->key);
    if (it == pending_.end() || it->second != p) return;
    pending_.erase(it);
    channels_[p->key >> 16]->sequences.release(p->sequence,
                                                replyMayCome ? loop_.now() + RetiredGrace : loop_.now());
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
        std::vector<std::unique_ptr<IcmpSocket>> sockets;  // first: closed after nothing watches them
        std::unique_ptr<Timer> timer;
        std::vector<std::unique_ptr<FdWatch>> watches;
    };
    auto parts = std::make_shared<Parts>();
    for (auto& c : channels_) {
        parts->sockets.push_back(std::move(c->socket));
        parts->watches.push_back(std::move(c->watch));
    }
    parts->timer = std::move(timer_);
    // Freeing the watch or timer whose callback is running would pull it from under the
    // loop; let the loop finish that call first.
    if (callbackDepth_ > 0) loop_.post([parts] {});
}

void IcmpEchoService::Core::onReadable(std::size_t index) {
    if (closed_) return;
    Depth inCallback(callbackDepth_);
    auto keep = shared_from_this();
    drain(index);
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
    const bool emptied = drainAll();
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

bool IcmpEchoService::Core::drainAll() {
    bool emptied = true;
    for (std::size_t i = 0; i < channels_.size() && !closed_; ++i) emptied = drain(i) && emptied;
    return emptied;
}

// Reads one bounded batch of one socket; true when its data queue was left empty.
bool IcmpEchoService::Core::drain(std::size_t index) {
    drainErrors(index);
    IcmpSocket& socket = *channels_[index]->socket;
    std::size_t handled = 0;
    while (!closed_ && handled < MaxReadsPerWake) {
        EchoInstant readAt;
        const auto read = socket.receive(batch_, clocks_, readAt);
        if (read == IcmpSocket::Read::Empty) break;
        if (read == IcmpSocket::Read::Failed) {
            // A pending socket error is reported once; its details sit in the error queue.
            // Counted like a packet, so that a socket failing on and on cannot hold the loop.
            drainErrors(index);
            ++handled;
            continue;
        }
        // A callback may close the service and so the socket whose batch this is.
        auto packets = std::move(batch_);
        for (const auto& packet : packets) {
            if (closed_) break;
            handle(index, packet, readAt);
        }
        batch_ = std::move(packets);
        handled += batch_.size();
        if (batch_.size() < IcmpSocket::BatchSize) {
            if (!closed_) drainErrors(index);
            return true;
        }
    }
    if (closed_) return false;
    drainErrors(index);
    return handled < MaxReadsPerWake;
}

void IcmpEchoService::Core::drainErrors(std::size_t index) {
    IcmpSocket::Packet packet;
    // Until EAGAIN: a queued error keeps the socket signalling POLLERR.
    for (;;) {
        if (closed_) return;
        const EchoInstant readAt = readClocks(clocks_);
        if (channels_[index]->socket->receiveError(packet) != IcmpSocket::Read::Got) return;
        if (packet.error) handleError(index, packet, readAt);
    }
}

void IcmpEchoService::Core::handle(std::size_t index, const IcmpSocket::Packet& packet,
                                   const EchoInstant& readAt) {
    if (packet.reply)
        handleReply(index, packet, readAt);
    else if (packet.error)
        handleError(index, packet, readAt);
}

// From just before the send to the kernel's stamp; the loop's reading of the clocks where
// the kernel gave none or the wall clock was stepped.
std::uint32_t IcmpEchoService::Core::roundTripOf(const Pending& p, const IcmpSocket::Packet& packet,
                                                 const EchoInstant& readAt) {
    const RoundTrip rtt = roundTrip(p.sent, packet.received, readAt);
    if (rtt.fromKernel)
        ++timing_.kernelStamped;
    else if (rtt.wallStepped)
        ++timing_.wallSteps;
    else
        ++timing_.loopTimed;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(rtt.us, UINT32_MAX));
}

void IcmpEchoService::Core::handleReply(std::size_t index, const IcmpSocket::Packet& packet,
                                        const EchoInstant& readAt) {
    const auto& reply = *packet.reply;
    const auto p = find(keyOf(index, reply.sequence));
    if (!p) return;
    const icmp::Expectation expected{channels_[index]->socket->identifier(), p->sequence, p->address,
                                     p->payload};
    if (!icmp::answers(reply, packet.sourceAddress, expected)) {
        icmp::Expectation fromElsewhere = expected;
        fromElsewhere.address = packet.sourceAddress;
        if (icmp::answers(reply, packet.sourceAddress, fromElsewhere)) {
            p->hadStray = true;
            p->strayFrom = packet.sourceAddress;
        }
        return;
    }
    EchoResult r;
    r.outcome = EchoOutcome::Reply;
    r.sentTo = p->address;
    r.reply.from = packet.sourceAddress;
    r.reply.address = packet.source;
    r.reply.status = 0;
    r.reply.roundTripUs = roundTripOf(*p, packet, readAt);
    r.reply.roundTripMs = r.reply.roundTripUs / 1000;
    r.reply.dataSize = static_cast<std::uint16_t>(reply.data.size());
    r.reply.ttl = reply.ttl.value_or(0);
    complete(p, std::move(r));
}

void IcmpEchoService::Core::handleError(std::size_t index, const IcmpSocket::Packet& packet,
                                        const EchoInstant& readAt) {
    const icmp::QuotedError& error = *packet.error;
    if (error.identifier != channels_[index]->socket->identifier()) return;
    const auto p = find(keyOf(index, error.sequence));
    if (!p || !icmp::sameHost(error.destinationAddress, p->address)) return;
    const bool v6 = p->address.isV6();
    std::string detail = v6 ? icmp::errorTextV6(error.type, error.code) : icmp::errorText(error.type, error.code);
    if (error.mtu != 0) detail += " (MTU " + std::to_string(error.mtu) + ")";
    const bool reporterKnown = !icmp::isUnspecified(error.offenderAddress);
    if (reporterKnown) detail += " (reported by " + toString(error.offenderAddress) + ")";
    EchoResult r = resultWith(EchoOutcome::IcmpError, detail + ".");
    r.sentTo = p->address;
    r.icmpType = error.type;
    r.icmpCode = error.code;
    r.reporter = v6 ? 0 : error.offender;
    if (reporterKnown) r.reporterAddress = error.offenderAddress;
    const RoundTrip rtt = roundTrip(p->sent, packet.received, readAt);
    r.errorRoundTripUs = static_cast<std::uint32_t>(std::min<std::int64_t>(rtt.us, UINT32_MAX));
    complete(p, std::move(r));
}

void IcmpEchoService::Core::complete(const std::shared_ptr<Pending>& p, EchoResult result) {
    forget(p, result.outcome != EchoOutcome::Reply);
    result.sentTo = p->address;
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
        const auto p = find(due->key);
        std::string detail = "No reply from " + toString(p->address) + " within " +
                             std::to_string(p->timeoutMs) + " ms";
        if (p->hadStray) detail += "; a reply came from " + toString(p->strayFrom) + " instead";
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
    const auto p = find(e.key);
    return p && p->ticket == e.ticket;
}

std::shared_ptr<Pending> IcmpEchoService::Core::find(std::uint32_t key) const {
    const auto it = pending_.find(key);
    return it == pending_.end() ? nullptr : it->second;
}

IcmpExchange::~IcmpExchange() {
    if (auto core = core_.lock())
        core->cancel(pending_);
    else
        pending_->done = nullptr;
}

IcmpEchoService::IcmpEchoService(EventLoop& loop, const EchoClocks* clocks)
    : core_(std::make_shared<Core>(loop, clocks)) {
    core_->start();
}

IcmpEchoService::~IcmpEchoService() { core_->shutdown(); }

EchoMethod IcmpEchoService::method() const { return core_->method(); }

EchoMethod IcmpEchoService::methodFor(IpAddress::Family family) const { return core_->methodFor(family); }

std::string IcmpEchoService::unavailableReason() const { return core_->reason(); }

void IcmpEchoService::expectRate(std::uint32_t echoesPerSecond) { core_->expectRate(echoesPerSecond); }

EchoTimingCounts IcmpEchoService::timingCounts() const { return core_->timing(); }

std::size_t IcmpEchoService::socketCount() const { return core_->socketCount(); }

std::unique_ptr<EchoExchange> IcmpEchoService::send(const IpAddress& address,
                                                    std::span<const std::uint8_t> payload,
                                                    std::uint32_t timeoutMs, Done done) {
    auto p = core_->send(address, payload, timeoutMs, std::move(done));
    if (!p) return nullptr;
    return std::make_unique<IcmpExchange>(core_, std::move(p));
}

std::unique_ptr<EchoExchange> IcmpEchoService::sendWithTtl(const IpAddress& address, std::uint8_t ttl,
                                                           std::span<const std::uint8_t> payload,
                                                           std::uint32_t timeoutMs, Done done) {
    auto p = core_->send(address, payload, timeoutMs, std::move(done), ttl);
    if (!p) return nullptr;
    return std::make_unique<IcmpExchange>(core_, std::move(p));
}

}  // namespace quorlan
