#pragma once

#include <string>
#include <vector>

namespace quorlan::test {

// A tree of named network namespaces (scripts/testnet.sh's testnet_tree) for tests of many
// sites behind a few routers:
//
//     mon ── core ─┬─ branch 1 ── target 1 (site addresses 10.101.0.1, 10.101.0.2, ...)
//                  ├─ branch 2 ── target 2 (10.102.0.1, ...)
//                  └─ ...
//
//     NamespaceTree tree;
//     ASSERT_EQ(tree.create({.branches = 5, .sitesPerBranch = 40}), "");  // skip when not root
//     ... run the monitor with `ip netns exec tree.mon() ...`, listing tree.sitesBehind(k)
//     and the routers at NamespaceTree::branchAddress(k) (the address each router answers
//     time exceeded from: the one facing the monitor) ...
//     tree.dropAll(tree.branch(3));     // branch router 3 drops every packet it receives
//     tree.letThrough(tree.branch(3));  // and forwards again
//
// The routers send ICMP errors without a rate limit unless the shape asks for the kernel's
// default (`kernelRateLimits`); keepKernelRateLimit and setIcmpRateLimit change one router
// later. Namespaces are named qtree<pid>-<n>-...; every one goes when this object goes, and
// a tree left behind by a test process that died is swept at the next create().
class NamespaceTree {
  public:
    struct Shape {
        int branches = 5;
        int sitesPerBranch = 40;      // at most 62,500
        bool ipv6 = false;            // each site an IPv6 address as well
        bool kernelRateLimits = false;  // every router limits its ICMP errors as the kernel does
    };

    NamespaceTree() = default;
    ~NamespaceTree();
    NamespaceTree(const NamespaceTree&) = delete;
    NamespaceTree& operator=(const NamespaceTree&) = delete;

    // Returns why the tree could not be built ("... needs root" when not root), or "".
    std::string create(const Shape& shape);
    const Shape& shape() const { return shape_; }

    std::string mon() const { return prefix_ + "-mon"; }
    std::string core() const { return prefix_ + "-core"; }
    std::string branch(int k) const { return prefix_ + "-b" + std::to_string(k); }
    std::string target(int k) const { return prefix_ + "-t" + std::to_string(k); }

    static std::string coreAddress() { return "10.78.0.2"; }
    static std::string coreAddress6() { return "fd00:78::2"; }
    static std::string branchAddress(int k) { return "10.78." + std::to_string(k) + ".2"; }
    static std::string branchAddress6(int k) { return "fd00:78:" + std::to_string(k) + "::2"; }
    // Site i (0-based) behind branch router k.
    static std::string siteAddress(int k, int i);
    static std::string siteAddress6(int k, int i);
    std::vector<std::string> sitesBehind(int k) const;
    std::vector<std::string> sitesBehind6(int k) const;

    // Router `ns` (core() or branch(k)) drops every packet it receives (nftables,
    // prerouting), then lets everything through again. False when nft refused.
    bool dropAll(const std::string& ns) const;
    void letThrough(const std::string& ns) const;
    // Router `ns` sends ICMP errors at most once per `ms` to each source, both families
    // (0: no limit); or as the kernel does by default. False when sysctl refused.
    bool setIcmpRateLimit(const std::string& ns, int ms) const;
    bool keepKernelRateLimit(const std::string& ns) const;
    // The kernel's default limits of a new namespace (ms), read at create().
    int kernelRateLimit4() const { return kernelLimit4_; }
    int kernelRateLimit6() const { return kernelLimit6_; }

    // Writes /etc/netns/<mon>/<file> ("hosts", "resolv.conf"), which `ip netns exec` puts
    // over /etc's; it goes with the tree. False when it cannot.
    bool writeMonFile(const std::string& file, const std::string& content) const;

  private:
    bool setLimits(const std::string& ns, int ms4, int ms6) const;

    std::string prefix_;
    Shape shape_;
    int kernelLimit4_ = 1000;
    int kernelLimit6_ = 1000;
};

}  // namespace quorlan::test
