// An ICMP echo responder for slow and lossy test links: it answers each echo request
// after a delay, from a raw socket, or drops a share of them. It stands in for netem,
// which this kernel lacks. Run it in the target namespace with the kernel's own replies
// off (net.ipv4.icmp_echo_ignore_all=1); scripts/testnet.sh does both.
//
//   slow_echo_responder <delay ms> [loss percent]
//
// It runs until killed.

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "net/IcmpPacket.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Due {
    Clock::time_point at;
    sockaddr_in to;
    std::vector<std::uint8_t> reply;
};

// The request with its type turned into a reply and the checksum made anew.
std::vector<std::uint8_t> replyTo(const std::uint8_t* icmp, std::size_t size) {
    std::vector<std::uint8_t> reply(icmp, icmp + size);
    reply[0] = ICMP_ECHOREPLY;
    reply[2] = reply[3] = 0;
    const std::uint16_t sum = quorlan::icmp::internetChecksum(reply);
    reply[2] = static_cast<std::uint8_t>(sum >> 8);
    reply[3] = static_cast<std::uint8_t>(sum);
    return reply;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: slow_echo_responder <delay ms> [loss percent]\n");
        return 2;
    }
    const auto delay = std::chrono::milliseconds(std::atoi(argv[1]));
    const int lossPercent = argc > 2 ? std::atoi(argv[2]) : 0;
    const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd < 0) {
        std::perror("slow_echo_responder: raw socket");
        return 1;
    }
    icmp_filter filter{};
    filter.data = ~(1u << ICMP_ECHO);  // requests only
    (void)setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    std::mt19937 random(std::random_device{}());
    std::deque<Due> queue;  // the delay is fixed, so the queue stays in time order
    std::uint8_t buffer[4096];
    // The delay is the link's: waking a few microseconds late is all the error allowed,
    // where poll's milliseconds and the default timer slack would add up to a millisecond.
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    for (;;) {
        timespec wait{};
        timespec* waitFor = nullptr;  // forever while nothing is due
        if (!queue.empty()) {
            const auto left = std::max(Clock::duration::zero(), queue.front().at - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
            waitFor = &wait;
        }
        pollfd p{fd, POLLIN, 0};
        if (ppoll(&p, 1, waitFor, nullptr) < 0 && errno != EINTR) return 1;
        if (p.revents & POLLIN) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
            const std::size_t ihl = n > 0 ? (buffer[0] & 0x0f) * 4u : 0;
            if (n > 0 && static_cast<std::size_t>(n) >= ihl + 8 && buffer[ihl] == ICMP_ECHO &&
                static_cast<int>(random() % 100) >= lossPercent)
                queue.push_back({Clock::now() + delay, from, replyTo(buffer + ihl, static_cast<std::size_t>(n) - ihl)});
        }
        while (!queue.empty() && queue.front().at <= Clock::now()) {
            const Due& d = queue.front();
            (void)sendto(fd, d.reply.data(), d.reply.size(), 0, reinterpret_cast<const sockaddr*>(&d.to), sizeof d.to);
            queue.pop_front();
        }
    }
}
