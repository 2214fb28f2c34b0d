/*
 * Turns names into addresses and addresses into names with c-ares, without blocking the event
 * loop. A lookup pairs a Pending, shared with the caller's handle, with a heap-allocated Call that
 * c-ares hands back to a static callback. Socket readiness and one timer per Channel drive c-ares
 * through process(), which then sets the timer again. Answers pass through finish() and later(),
 * so the caller holds its handle before its callback runs. Channels are replaced when resolv.conf
 * changes, and an old one with lookups in flight is kept in `draining` until they end.
 */
#include "net/CaresResolver.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace quorlan {

namespace {

// While c-ares waits to write (a TCP connect or send), sockets are tried this often:
// the loop only watches for reading, and DNS over TCP is rare.
constexpr std::uint32_t WritePollMs = 5;
// Spares a burst of lookups a stat() each; a changed file may go unnoticed for up to this long.
constexpr std::chrono::seconds ResolvConfCheckEvery{1};

struct LibraryInit {
    LibraryInit() { ares_library_init(ARES_LIB_INIT_ALL); }
    ~LibraryInit() { ares_library_cleanup(); }
};

// The function-local static makes the first call initialize c-ares and later calls do nothing;
// cleanup runs at program exit.
void initLibraryOnce() { static LibraryInit init; }

// Tells one state of a file from another without reading it. A file replaced by rename shows in
// the inode even if size and time match.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path) {
    struct stat st {};
    // A missing file gives the default stamp, whose size of -1 no real file has, so its appearing
    // or vanishing counts as a change.
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, st.st_size,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

int familyOf(AddressFamily f) {
    switch (f) {
        case AddressFamily::IPv4: return AF_INET;
        case AddressFamily::IPv6: return AF_INET6;
        case AddressFamily::Any: break;
    }
    return AF_UNSPEC;
}

// Gives nullopt for other socket families, which the caller skips. The IPv4 value stays in network
// byte order, and the IPv6 scope is kept because a link-local address is ambiguous without it.
std::optional<IpAddress> addressOf(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        return IpAddress::v4(in->sin_addr.s_addr);
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &in6->sin6_addr, 16);
        return IpAddress::v6(bytes, in6->sin6_scope_id);
    }
    return std::nullopt;
}

// Separates "there is no such address" (NotFound) from "the lookup did not work" (Failed). It
// copies what it needs out of `info`, so the caller can free the list right after.
Resolution resolutionOf(int status, const ares_addrinfo* info, AddressFamily family) {
    Resolution r;
    if (status == ARES_ENOTFOUND || status == ARES_ENODATA || status == ARES_ENONAME) {
        r.status = Resolution::Status::NotFound;
        r.reason = caresFailureText(status);
        return r;
    }
    if (status != ARES_SUCCESS || !info) {
        r.status = Resolution::Status::Failed;
        r.reason = caresFailureText(status);
        return r;
    }
    // -1 means no address taken yet. The result lives as long as its shortest-lived address: TTLs
    // of 300 and 60 give 60.
    int ttl = -1;
    for (const ares_addrinfo_node* n = info->nodes; n; n = n->ai_next) {
        const auto a = addressOf(n->ai_addr);
        // A repeated address is skipped before its TTL is looked at, so it does not shorten the
        // result's.
        if (!a || std::find(r.addresses.begin(), r.addresses.end(), *a) != r.addresses.end()) continue;
        if ((family == AddressFamily::IPv4 && !a->isV4()) || (family == AddressFamily::IPv6 && !a->isV6())) continue;
        r.addresses.push_back(*a);
        ttl = ttl < 0 ? n->ai_ttl : std::min(ttl, n->ai_ttl);
    }
    // A successful answer can still be left with nothing after the family filter; that counts as
    // not found.
    if (r.addresses.empty()) {
        r.status = Resolution::Status::NotFound;
        r.reason = caresFailureText(ARES_ENODATA);
        return r;
    }
    r.status = Resolution::Status::Found;
    r.ttl = std::chrono::seconds(std::max(ttl, 0));
    return r;
}

// A lookup's caller side: destroying the request cancels it, and the answer is dropped.
struct Pending {
    // Also set once an answer is delivered or the timeout has fired, so it really means that no
    // callback is due any more.
    bool cancelled = false;
    // A lookup fills one of these two: resolve() sets `done`, nameOf() sets `nameDone`.
    NameResolver::Done done;
    NameResolver::NameDone nameDone;
    AddressFamily family = AddressFamily::Any;
    std::unique_ptr<Timer> giveUp;  // nameOf's timeout
};

class Request : public ResolveRequest {
public:
    explicit Request(std::shared_ptr<Pending> p) : pending_(std::move(p)) {}
    // The c-ares query itself goes on; its Call still shares the Pending, sees `cancelled` and
    // drops the answer. Clearing the callbacks here releases what they captured at once.
    ~Request() override {
        pending_->cancelled = true;
        pending_->done = nullptr;
        pending_->nameDone = nullptr;
        // Never freed here: this may run inside the timer's own handler.
        if (pending_->giveUp) pending_->giveUp->setEnabled(false);
    }

private:
    std::shared_ptr<Pending> pending_;
};

}  // namespace

namespace {

bool isLoopback(const IpAddress& a) {
    if (a.isV4()) return a.bytes[0] == 127;
    static constexpr std::array<std::uint8_t, 16> v6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return a.bytes == v6Loopback;
}

}  // namespace

// ARES_ENODATA means the name exists but has no record of the wanted type, hence words different
// from those for a missing name. Statuses not listed fall back to c-ares's own text.
std::string caresFailureText(int status) {
    switch (status) {
        case ARES_ENOTFOUND:
        case ARES_ENONAME: return "name not found";
        case ARES_ENODATA: return "no address of the family asked for";
        case ARES_ETIMEOUT: return "no DNS server answered in time";
        case ARES_ECONNREFUSED: return "no DNS server answered (refused or unreachable)";
        case ARES_ESERVFAIL: return "the DNS server failed";
        case ARES_EREFUSED: return "the DNS server refused the query";
        case ARES_EBADNAME: return "not a valid name";
        case ARES_ENOMEM: return "out of memory";
        case ARES_EFILE: return "cannot read the resolver configuration";
        default: break;
    }
    return ares_strerror(status);
}

// One c-ares channel with its sockets on the loop. A channel whose resolv.conf is out
// of date takes no new lookups and goes when its last one ends.
// The loop watches a copy of each c-ares socket: c-ares closes a socket right after it
// says to stop watching it, which may be inside that socket's own callback, where the
// watch cannot go yet. The copy keeps the descriptor valid until the watch is gone.
struct SocketWatch {
    std::unique_ptr<FdWatch> watch;
    int copy = -1;
    // If the descriptor cannot be duplicated, `copy` is -1 and the original is watched instead.
    SocketWatch(EventLoop& loop, int fd, EventLoop::Callback onReady) : copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0)) {
        watch = loop.watchReadable(copy >= 0 ? copy : fd, std::move(onReady));
    }
    ~SocketWatch() {
        // The watch must go before its descriptor is closed, or the loop would be watching a
        // closed number that the system may hand out again.
        watch.reset();
        if (copy >= 0) ::close(copy);
    }
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;
};

struct Channel {
    EventLoop& loop;
    ares_channel channel = nullptr;
    std::string error;
    // Keyed by c-ares's own descriptor, not by the copy the loop watches.
    std::map<int, std::unique_ptr<SocketWatch>> watches;
    // Sockets c-ares wants to write to; they have no watch and are served by the timer.
    std::set<int> wantWrite;
    std::unique_ptr<Timer> timer;
    // Lookups whose c-ares callback has not come yet. While it is above zero the channel must not
    // be dropped as outdated, since their Calls point to it.
    int inFlight = 0;
    // Watches c-ares drops while one of them runs go on a later turn, not inside it.
    std::vector<std::unique_ptr<SocketWatch>> retired;
    bool retiring = false;

    // `hostsOnly`: answers from /etc/hosts alone, never a DNS server.
    Channel(EventLoop& l, const CaresResolver::Options& o, bool hostsOnly = false) : loop(l), timer(l.createTimer()) {
        ares_options opt{};
        opt.timeout = static_cast<int>(o.timeout.count());
        opt.tries = o.tries;
        opt.sock_state_cb = &Channel::socketState;
        opt.sock_state_cb_data = this;
        char filesOnly[] = "f";
        opt.lookups = filesOnly;
        // c-ares reads a field of `opt` only if its mask bit is set, so `lookups` has no effect on
        // an ordinary channel.
        const int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_SOCK_STATE_CB | (hostsOnly ? ARES_OPT_LOOKUPS : 0);
        if (const int s = ares_init_options(&channel, &opt, mask); s != ARES_SUCCESS) {
            // The channel stays null and the words are kept; resolve() and nameOf() check for this
            // and report them through failLater().
            error = caresFailureText(s);
            channel = nullptr;
        }
        timer->setOnTimer([this] { process(ARES_SOCKET_BAD, ARES_SOCKET_BAD); });
    }
    ~Channel() {
        timer->setEnabled(false);
        // Must come before watches.clear(): closing its sockets makes c-ares call socketState(),
        // which still uses the maps.
        if (channel) ares_destroy(channel);  // callbacks run with ARES_EDESTRUCTION
        watches.clear();
    }

    // c-ares calls this when its interest in a socket changes, often from within
    // ares_process_fd().
    static void socketState(void* data, ares_socket_t fd, int readable, int writable) {
        auto* self = static_cast<Channel*>(data);
        if (writable)
            self->wantWrite.insert(fd);
        else
            self->wantWrite.erase(fd);
        auto at = self->watches.find(fd);
        if (!readable) {
            if (at != self->watches.end()) {
                // Leaves the map at once, though the watch is destroyed later: c-ares may soon
                // open a new socket with the same number, which needs an entry of its own.
                self->retire(std::move(at->second));
                self->watches.erase(at);
            }
            return;
        }
        // Already watched: only the interest in writing changed.
        if (at != self->watches.end()) return;
        self->watches[fd] =
            std::make_unique<SocketWatch>(self->loop, fd, [self, fd] { self->process(fd, ARES_SOCKET_BAD); });
    }

    void retire(std::unique_ptr<SocketWatch> watch) {
        retired.push_back(std::move(watch));
        // One posted call clears whatever has gathered by then, so further watches need no post of
        // their own.
        if (retiring) return;
        retiring = true;
        loop.post([this, alive = alive] {
            // The channel may be gone by the time this runs; the token is checked before `this` is
            // touched.
            if (alive.expired()) return;
            retired.clear();
            retiring = false;
        });
    }

    // Called with a readable socket from its watch, or with ARES_SOCKET_BAD twice from the timer.
    // c-ares also handles expired queries in these calls, which is how retries happen.
    void process(ares_socket_t readFd, ares_socket_t writeFd) {
        if (!channel) return;
        if (writeFd == ARES_SOCKET_BAD && readFd == ARES_SOCKET_BAD && !wantWrite.empty()) {
            // A copy, because ares_process_fd() can call socketState(), which changes `wantWrite`
            // during the loop.
            const std::vector<int> writers(wantWrite.begin(), wantWrite.end());
            for (int fd : writers) ares_process_fd(channel, ARES_SOCKET_BAD, fd);
        }
        ares_process_fd(channel, readFd, writeFd);
        rearm();
    }

    // The timer comes at c-ares's next deadline, or soon while a socket waits to write.
    void rearm() {
        // Needed after whatever may start, answer or retry a query, since each can move the next
        // deadline. With no query and no writer the timer stays off.
        timeval tv{};
        const timeval* next = ares_timeout(channel, nullptr, &tv);
        timer->setEnabled(false);
        if (!next && wantWrite.empty()) return;
        // Microseconds round up so that the timer does not fire before the deadline: 1 s and 1 us
        // gives 1000 + (1 + 999) / 1000 = 1001 ms. With a writer waiting, the next line but one
        // cuts that to 5.
        std::int64_t ms = next ? std::int64_t{next->tv_sec} * 1000 + (next->tv_usec + 999) / 1000 : WritePollMs;
        if (!wantWrite.empty()) ms = std::min<std::int64_t>(ms, WritePollMs);
        timer->setInterval(static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 1, 0x7fffffff)));
        timer->setEnabled(true);
    }

    // Its expiry tells posted calls that the channel is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::weak_ptr<int> alive = alive_;
};

struct CaresResolver::Impl : std::enable_shared_from_this<CaresResolver::Impl> {
    Impl(EventLoop& l, Options o) : loop(l), options(std::move(o)) { initLibraryOnce(); }

    EventLoop& loop;
    Options options;
    std::unique_ptr<Channel> current;
    std::vector<std::unique_ptr<Channel>> draining;
    FileStamp confStamp;
    std::chrono::nanoseconds confCheckedAt{0};
    int made = 0;
    bool dying = false;

    // The channel for a new lookup. The first call makes one whatever the stamp says; later ones
    // compare stamps once the check interval has passed. The reference stays good through the
    // current call, because outdated channels with lookups are removed on a later turn.
    Channel& channel() {
        const auto now = loop.now();
        if (current && now - confCheckedAt < ResolvConfCheckEvery) return *current;
        confCheckedAt = now;
        const FileStamp stamp = stampOf(options.resolvConf);
        if (current && stamp == confStamp) return *current;
        confStamp = stamp;
        if (current) {
            // Destroying a busy channel would end its lookups with ARES_EDESTRUCTION and their
            // callers would hear nothing, so it is set aside instead.
            if (current->inFlight > 0)
                draining.push_back(std::move(current));
            else
                current.reset();
        }
        current = std::make_unique<Channel>(loop, options);
        ++made;
        return *current;
    }

    // The names of loopback addresses come from /etc/hosts alone: a DNS server has no
    // business knowing them, and asking one sends this host's traffic off it.
    std::unique_ptr<Channel> hostsOnly;
    // Made at the first loopback lookup and then kept; resolv.conf changes do not replace it, and
    // it is not counted in `made`.
    Channel& hostsOnlyChannel() {
        if (!hostsOnly) hostsOnly = std::make_unique<Channel>(loop, options, true);
        return *hostsOnly;
    }

    // A channel that is no longer current goes once nothing runs on it; never from inside
    // its own processing, so on a later turn.
    void lookupEnded(Channel* ch) {
        --ch->inFlight;
        if (ch == current.get() || ch == hostsOnly.get() || ch->inFlight > 0) return;
        // `ch` is compared by address and not dereferenced, so the call is harmless if the channel
        // has already gone. The count is checked again on the entry found.
        loop.post([weak = weak_from_this(), ch] {
            auto self = weak.lock();
            if (!self) return;
            auto& d = self->draining;
            d.erase(std::remove_if(d.begin(), d.end(),
                                   [ch](const auto& c) { return c.get() == ch && c->inFlight == 0; }),
                    d.end());
        });
    }

    // What c-ares carries as its callback argument. The weak reference lets an answer find out
    // that the resolver is gone; the raw channel pointer holds because a channel with lookups in
    // flight is kept.
    struct Call {
        std::weak_ptr<Impl> resolver;
        Channel* channel;
        std::shared_ptr<Pending> pending;
    };

    // Answers go out on a later turn: /etc/hosts answers come inside the call itself.
    template <typename Deliver>
    static void finish(Call* call, int status, Deliver deliver) {
        // Takes over the Call made in resolve() or nameOf(), so it is freed on every path below.
        std::unique_ptr<Call> owned(call);
        // The channel is being destroyed, so its count must not be touched and nothing is
        // delivered.
        if (status == ARES_EDESTRUCTION) return;
        auto self = owned->resolver.lock();
        if (!self || self->dying) return;
        // Comes before the cancelled check: a cancelled lookup must still be counted off, or its
        // old channel would never drain.
        self->lookupEnded(owned->channel);
        if (owned->pending->cancelled) return;
        self->later(
            [pending = owned->pending, deliver = std::move(deliver)] { if (!pending->cancelled) deliver(*pending); });
    }

    // Answers that come together go out together, on one later turn: a posted call per
    // answer woke the loop once for each of them.
    std::vector<std::function<void()>> deliveries;
    void later(std::function<void()> deliver) {
        deliveries.push_back(std::move(deliver));
        // A first entry posts the call; while it waits, later ones just join the batch.
        if (deliveries.size() > 1) return;
        loop.post([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            // The batch is moved out first, so an answer added by a callback starts a new batch
            // instead of changing the one being run. `self` keeps Impl alive even if a callback
            // destroys the resolver.
            auto batch = std::move(self->deliveries);
            self->deliveries.clear();
            for (auto& d : batch) d();
        });
    }

    static void addrinfoDone(void* arg, int status, int /*timeouts*/, ares_addrinfo* info) {
        auto* call = static_cast<Call*>(arg);
        const Resolution r = resolutionOf(status, info, call->pending->family);
        if (info) ares_freeaddrinfo(info);
        finish(call, status, [r](Pending& p) {
            p.cancelled = true;
            // The callback is moved out before it runs, because it may destroy its request, whose
            // destructor clears `p.done`.
            if (auto done = std::move(p.done)) done(r);
        });
    }

    static void hostDone(void* arg, int status, int /*timeouts*/, hostent* host) {
        auto* call = static_cast<Call*>(arg);
        // The name is copied here because c-ares frees `host` when this callback returns. Failure
        // of whatever kind becomes "".
        std::string name = status == ARES_SUCCESS && host && host->h_name ? host->h_name : "";
        finish(call, status, [name](Pending& p) {
            p.cancelled = true;
            p.giveUp->setEnabled(false);
            if (auto done = std::move(p.nameDone)) done(name);
        });
    }

    // Reports a channel that could not be made, on a later turn like other answers. Whichever
    // callback is set gets it: a reason for an address lookup, "" for a name.
    void failLater(const std::shared_ptr<Pending>& pending, const std::string& why) {
        loop.post([pending, why] {
            if (pending->cancelled) return;
            pending->cancelled = true;
            Resolution r;
            r.reason = why;
            if (auto done = std::move(pending->done)) done(r);
            if (auto done = std::move(pending->nameDone)) done("");
        });
    }
};

CaresResolver::CaresResolver(EventLoop& loop) : CaresResolver(loop, Options{}) {}

CaresResolver::CaresResolver(EventLoop& loop, Options options)
    : impl_(std::make_shared<Impl>(loop, std::move(options))) {}

// Resetting the channels makes c-ares call back for lookups in flight; finish() drops those.
// Answers already queued are reached through a weak reference and go undelivered once Impl is
// freed.
CaresResolver::~CaresResolver() {
    impl_->dying = true;
    impl_->current.reset();
    impl_->draining.clear();
}

int CaresResolver::channelsMade() const { return impl_->made; }

std::unique_ptr<ResolveRequest> CaresResolver::resolve(const std::string& name, AddressFamily family, Done done) {
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    pending->family = family;
    Channel& ch = impl_->channel();
    if (!ch.channel) {
        impl_->failLater(pending, ch.error);
        return std::make_unique<Request>(pending);
    }
    ares_addrinfo_hints hints{};
    hints.ai_family = familyOf(family);
    hints.ai_socktype = SOCK_DGRAM;  // one node per address, not one per socket type
    // Counted before the call, since an answer from /etc/hosts can come inside it and finish()
    // counts it off.
    ++ch.inFlight;
    auto* call = new Impl::Call{impl_, &ch, pending};
    ares_getaddrinfo(ch.channel, name.c_str(), nullptr, &hints, &Impl::addrinfoDone, call);
    // The new query has a deadline of its own that the timer does not know yet.
    ch.rearm();
    return std::make_unique<Request>(pending);
}

std::unique_ptr<ResolveRequest> CaresResolver::nameOf(const IpAddress& address, std::chrono::milliseconds timeout,
                                                      NameDone done) {
    auto pending = std::make_shared<Pending>();
    pending->nameDone = std::move(done);
    Channel& ch = isLoopback(address) ? impl_->hostsOnlyChannel() : impl_->channel();
    if (!ch.channel) {
        impl_->failLater(pending, ch.error);
        return std::make_unique<Request>(pending);
    }
    pending->giveUp = impl_->loop.createTimer();
    // A weak reference, because the Pending owns this timer and a strong one would keep both alive
    // for good. The timeout answers "" and marks the lookup cancelled, so a late c-ares answer is
    // dropped.
    pending->giveUp->setOnTimer([weak = std::weak_ptr<Pending>(pending)] {
        auto p = weak.lock();
        if (!p || p->cancelled) return;
        p->cancelled = true;
        auto done = std::move(p->nameDone);
        p->giveUp->setEnabled(false);
        if (done) done("");
    });
    // Keeps the interval in range: a timeout of zero or less becomes 1 ms.
    pending->giveUp->setInterval(static_cast<std::uint32_t>(std::clamp<std::int64_t>(timeout.count(), 1, 0x7fffffff)));
    pending->giveUp->setEnabled(true);
    ++ch.inFlight;
    auto* call = new Impl::Call{impl_, &ch, pending};
    const int family = address.isV4() ? AF_INET : AF_INET6;
    ares_gethostbyaddr(ch.channel, address.bytes.data(), address.isV4() ? 4 : 16, family, &Impl::hostDone, call);
    ch.rearm();
    return std::make_unique<Request>(pending);
}

}  // namespace quorlan
