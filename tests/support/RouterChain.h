#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorlan::test {

// A chain of network namespaces beside the caller's: the caller's namespace (the monitor)
// — router 1 — ... — router N — target, IPv4 and IPv6, forwarding on in the routers and
// their ICMP rate limits off, so that every probe of a trace is answered. Link k joins
// node k and node k + 1 (node 0 the monitor, node N + 1 the target) as 10.77.k.0/24 and
// fd77:k::/64, the left end .1 (::1), the right end .2 (::2). Each namespace is held by a
// child process and goes when this object goes, or with the test when the test dies.
class RouterChain {
public:
    RouterChain() = default;
    ~RouterChain();
    RouterChain(const RouterChain&) = delete;
    RouterChain& operator=(const RouterChain&) = delete;

    // Returns why the chain could not be made, or "".
    std::string create(int routers = 3);

    int routers() const { return static_cast<int>(holders_.size()) - 1; }
    // Router `n`'s address on its link towards the monitor: the one that answers "time
    // exceeded" to a probe from the monitor.
    static std::string routerAddress(int n) { return "10.77." + std::to_string(n - 1) + ".2"; }
    static std::string routerAddress6(int n) { return "fd77:" + std::to_string(n - 1) + "::2"; }
    std::string targetAddress() const { return "10.77." + std::to_string(routers()) + ".2"; }
    std::string targetAddress6() const { return "fd77:" + std::to_string(routers()) + "::2"; }

    // The start of a command line that runs the rest of it in node `n` (1..N routers,
    // N + 1 the target).
    std::vector<std::string> inside(int node) const;
    // Router `n` drops every packet it receives (an nftables rule in its prerouting hook);
    // false when the rule could not be set.
    bool dropEverything(int router);
    // The rules of router `n` go: it forwards and answers again.
    void restore(int router);

private:
    int there(int node, std::vector<std::string> argv) const;

    std::vector<pid_t> holders_;  // of nodes 1..N + 1
};

}  // namespace quorlan::test
