/*
 * Builds the chain by running ip, sysctl and nft, directly for the monitor and through nsenter for
 * the other nodes. create() works in stages that depend on each other: namespaces, then links with
 * their addresses, then routes. Node n's holder process is holders_[n - 1], so the order of that
 * vector is the numbering of the nodes. When create() fails part way, the holders made so far stay
 * in the vector for the destructor to end.
 */
#include "tests/support/RouterChain.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/NetworkFixture.h"

namespace quorlan::test {

RouterChain::~RouterChain() {
    // All are killed before the first wait, so they end side by side. A namespace goes with its
    // last process and takes its veth ends along; a veth end cannot live without its peer, so the
    // monitor's qc0a goes too.
    for (const pid_t holder : holders_) ::kill(holder, SIGKILL);
    for (const pid_t holder : holders_) ::waitpid(holder, nullptr, 0);
}

std::vector<std::string> RouterChain::inside(int node) const {
    // Node 0 is the caller's own namespace and needs no prefix. A node past the target makes at()
    // throw.
    if (node <= 0) return {};
    return {"nsenter", "--net=/proc/" + std::to_string(holders_.at(static_cast<std::size_t>(node - 1))) + "/ns/net"};
}

int RouterChain::there(int node, std::vector<std::string> argv) const {
    std::vector<std::string> full = inside(node);
    full.insert(full.end(), argv.begin(), argv.end());
    return run(full);
}

std::string RouterChain::create(int routers) {
    if (geteuid() != 0) return "a chain of network namespaces needs root";
    // One more than the routers, for the target: 3 routers need 4 namespaces, joined by links 0 to
    // 3.
    for (int n = 1; n <= routers + 1; ++n) {
        std::string why;
        const pid_t holder = holdNetworkNamespace(why);
        if (holder < 0) return why;
        holders_.push_back(holder);
    }
    const int target = routers + 1;
    // Link k: node k's end "qc<k>a", node k + 1's end "qc<k>b", both made here and moved.
    for (int k = 0; k <= routers; ++k) {
        const std::string a = "qc" + std::to_string(k) + "a", b = "qc" + std::to_string(k) + "b";
        const std::string net = "10.77." + std::to_string(k) + ".", net6 = "fd77:" + std::to_string(k) + "::";
        if (run({"ip", "link", "add", a, "type", "veth", "peer", "name", b}) != 0) return "ip link add " + a + " failed";
        // Link 0's left end stays with the monitor. Addresses come only after the moves, because
        // an interface loses them when it changes namespace.
        if (k > 0 && run({"ip", "link", "set", a, "netns", std::to_string(holders_[static_cast<std::size_t>(k - 1)])}) != 0)
            return "ip link set " + a + " netns failed";
        if (run({"ip", "link", "set", b, "netns", std::to_string(holders_[static_cast<std::size_t>(k)])}) != 0)
            return "ip link set " + b + " netns failed";
        const std::pair<int, std::pair<std::string, std::string>> ends[] = {{k, {a, "1"}}, {k + 1, {b, "2"}}};
        for (const auto& [node, end] : ends) {
            const auto& [dev, host] = end;
            // nodad makes the IPv6 address usable at once, where duplicate address detection would
            // hold it back for a while.
            if (there(node, {"ip", "addr", "add", net + host + "/24", "dev", dev}) != 0 ||
                there(node, {"ip", "-6", "addr", "add", net6 + host + "/64", "dev", dev, "nodad"}) != 0 ||
                there(node, {"ip", "link", "set", dev, "up"}) != 0)
                return "the addresses of " + dev + " could not be set";
        }
    }
    // Towards the monitor: everything of the chain's /16 not connected; away from it, each
    // link beyond the router's own.
    for (int n = 1; n <= target; ++n) {
        const std::string back = std::to_string(n - 1);
        there(n, {"ip", "route", "add", "10.77.0.0/16", "via", "10.77." + back + ".1"});
        there(n, {"ip", "-6", "route", "add", "fd77::/16", "via", "fd77:" + back + "::1"});
        if (n == target) break;
        there(n, {"sysctl", "-qw", "net.ipv4.ip_forward=1", "net.ipv6.conf.all.forwarding=1",
                  "net.ipv4.icmp_ratelimit=0", "net.ipv6.icmp.ratelimit=0"});
        for (int k = n + 1; k <= routers; ++k) {
            there(n, {"ip", "route", "add", "10.77." + std::to_string(k) + ".0/24", "via", "10.77." + std::to_string(n) + ".2"});
            there(n, {"ip", "-6", "route", "add", "fd77:" + std::to_string(k) + "::/64", "via",
                      "fd77:" + std::to_string(n) + "::2"});
        }
    }
    if (run({"ip", "route", "add", "10.77.0.0/16", "via", "10.77.0.2"}) != 0 ||
        run({"ip", "-6", "route", "add", "fd77::/16", "via", "fd77:0::2"}) != 0)
        return "the monitor's route into the chain could not be set";
    return "";
}

bool RouterChain::dropEverything(int router) {
    there(router, {"nft", "add", "table", "inet", "qchain"});
    // Prerouting comes before the routing decision, so packets to be forwarded and packets for the
    // router itself are both caught.
    there(router, {"nft", "add", "chain", "inet", "qchain", "pre", "{ type filter hook prerouting priority -300; }"});
    // This result is enough, as the rule cannot be added unless its table and chain exist.
    return there(router, {"nft", "add", "rule", "inet", "qchain", "pre", "drop"}) == 0;
}

// Deleting the table removes its chain and every rule in it, even after several calls of
// dropEverything().
void RouterChain::restore(int router) { there(router, {"nft", "delete", "table", "inet", "qchain"}); }

}  // namespace quorlan::test
