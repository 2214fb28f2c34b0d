#include "metrics/MetricsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "metrics/MetricsConnection.h"
#include "metrics/MetricsExposition.h"

namespace quorlan {

// Why a server of our own and not a library's: a server with a thread per connection
// (civetweb, under prometheus-cpp) let idle and trickling peers hold every thread, counted
// a connection's request timeout only from when a thread took it (a trickle lived 2.3 s
// under a scrape flood against a limit of 500 ms), grew memory with every thread that
// served a scrape, and echoed a client's protocol text in its status line. One thread
// with non-blocking sockets holds every connection to a deadline from its accept.
struct MetricsServer::Loop {
    using Clock = MetricsConnection::Clock;

    Loop(int listening, const ExpositionSource& source, MetricsServerLimits limits)
        : listening(listening), source(source), limits(limits) {
        epoll = ::epoll_create1(EPOLL_CLOEXEC);
        wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        watch(listening, EPOLLIN);
        watch(wake, EPOLLIN);
    }
    ~Loop() {
        connections.clear();
        ::close(listening);
        ::close(wake);
        ::close(epoll);
    }

    void watch(int fd, std::uint32_t events) {
        epoll_event e{};
        e.events = events;
        e.data.fd = fd;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e);
    }
    void rewatch(int fd, std::uint32_t events) {
        epoll_event e{};
        e.events = events;
        e.data.fd = fd;
        ::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &e);
    }
    static std::uint32_t eventsFor(MetricsConnection::Phase phase) {
        return phase == MetricsConnection::Phase::Answering ? EPOLLOUT : EPOLLIN;
    }
    std::chrono::milliseconds ms(int count) const { return std::chrono::milliseconds(count); }

    void run() {
        epoll_event events[64];
        while (!stopping) {
            const int n = ::epoll_wait(epoll, events, 64, timeoutMs());
            const Clock::time_point now = Clock::now();
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wake) stopping = true;
                else if (fd == listening) acceptAll(now);
                else serve(fd, now);
            }
            dropExpired(Clock::now());
        }
    }

    void acceptAll(Clock::time_point now) {
        for (;;) {
            const int fd = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors: room is made as for a full table, and the rest wait
                // in the kernel's queue.
                if ((errno == EMFILE || errno == ENFILE) && dropOldestReader()) continue;
                return;
            }
            if (connections.size() >= limits.connections) dropOldestReader();
            connections.emplace(fd, std::make_unique<MetricsConnection>(fd, now, now + ms(limits.requestMs)));
            watch(fd, EPOLLIN);
        }
    }

    // The connection that has waited longest for its request goes first: a flood of idle
    // connections cannot keep a scrape out, whose request comes with its connection.
    bool dropOldestReader() {
        auto oldest = connections.end();
        for (auto it = connections.begin(); it != connections.end(); ++it)
            if (it->second->phase() != MetricsConnection::Phase::Answering &&
                (oldest == connections.end() || it->second->accepted() < oldest->second->accepted()))
                oldest = it;
        if (oldest == connections.end()) return false;
        connections.erase(oldest);
        return true;
    }

    void serve(int fd, Clock::time_point now) {
        const auto it = connections.find(fd);
        if (it == connections.end()) return;
        MetricsConnection& c = *it->second;
        const MetricsConnection::Phase before = c.phase();
        c.ready(source, now, now + ms(limits.lingerMs));
        if (c.phase() == MetricsConnection::Phase::Done) {
            connections.erase(it);
            return;
        }
        if (c.phase() != before) rewatch(fd, eventsFor(c.phase()));
    }

    // A connection's deadline: its request's, its linger's, or for an answer the last
    // progress plus the stall limit.
    Clock::time_point deadlineOf(const MetricsConnection& c) const {
        if (c.phase() == MetricsConnection::Phase::Answering) return c.lastProgress() + ms(limits.stalledAnswerMs);
        return c.deadline();
    }

    void dropExpired(Clock::time_point now) {
        next = Clock::time_point::max();
        for (auto it = connections.begin(); it != connections.end();) {
            const Clock::time_point due = deadlineOf(*it->second);
            if (due <= now) {
                it = connections.erase(it);
                continue;
            }
            next = std::min(next, due);
            ++it;
        }
    }

    int timeoutMs() const {
        if (next == Clock::time_point::max()) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }

    const int listening;
    const ExpositionSource& source;
    const MetricsServerLimits limits;
    int epoll = -1;
    int wake = -1;
    bool stopping = false;
    Clock::time_point next = Clock::time_point::max();
    std::unordered_map<int, std::unique_ptr<MetricsConnection>> connections;
};

namespace {

int boundPort(int fd) {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

struct Listening {
    int fd = -1;
    std::string error;  // the system's reason when fd < 0
};

Listening listenOn(const ListenAddress& address) {
    sockaddr_storage a{};
    socklen_t length = 0;
    if (address.ipv6) {
        auto* six = reinterpret_cast<sockaddr_in6*>(&a);
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(static_cast<std::uint16_t>(address.port));
        if (::inet_pton(AF_INET6, address.host.c_str(), &six->sin6_addr) != 1) return {-1, "no IPv6 address"};
        length = sizeof *six;
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&a);
        four->sin_family = AF_INET;
        four->sin_port = htons(static_cast<std::uint16_t>(address.port));
        if (::inet_pton(AF_INET, address.host.c_str(), &four->sin_addr) != 1) return {-1, "no IPv4 address"};
        length = sizeof *four;
    }
    const int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return {-1, std::strerror(errno)};
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.ipv6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        return {-1, std::strerror(error)};
    }
    return {fd, ""};
}

}  // namespace

MetricsServer::MetricsServer(ListenAddress address, int listening, const ExpositionSource& source,
                             MetricsServerLimits limits)
    : address_(std::move(address)),
      port_(boundPort(listening)),
      loop_(std::make_unique<Loop>(listening, source, limits)),
      thread_([loop = loop_.get()] { loop->run(); }) {}

MetricsServer::~MetricsServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(loop_->wake, &one, sizeof one);
    thread_.join();
}

MetricsServerStart startMetricsServer(std::string_view listen, const ExpositionSource& source,
                                      MetricsServerLimits limits) {
    const std::string shown(listen);
    const ListenParse parsed = parseListenAddress(listen);
    if (!parsed.ok())
        return {nullptr, "Cannot serve metrics on \"" + shown + "\": " + parsed.error + "."};
    const Listening opened = listenOn(parsed.address);
    if (opened.fd < 0)
        return {nullptr, "Cannot serve metrics on " + parsed.address.serverForm() + ": " + opened.error + "."};
    return {std::make_unique<MetricsServer>(parsed.address, opened.fd, source, limits), ""};
}

}  // namespace quorlan
