#pragma once

#include <string>
#include <vector>

namespace quorlan::test {

// The path of named network namespaces that scripts/testnet.sh's testnet_chain builds:
// mon, router 1 .. router N, target, joined in a row. Router k answers from 10.77.k.2
// (fd00:77:k::2); the target is 10.77.(N+1).2. Every namespace of the chain goes when
// this object goes, and a chain left behind by a test that died is swept at the next
// start.
class NamespaceChain {
  public:
    NamespaceChain() = default;
    ~NamespaceChain();
    NamespaceChain(const NamespaceChain&) = delete;
    NamespaceChain& operator=(const NamespaceChain&) = delete;

    // Returns why the chain could not be built, or "".
    std::string create(int routers);

    std::string mon() const { return prefix_ + "-mon"; }
    std::string router(int k) const { return prefix_ + "-r" + std::to_string(k); }
    static std::string routerAddress(int k) { return "10.77." + std::to_string(k) + ".2"; }
    static std::string routerAddress6(int k) { return "fd00:77:" + std::to_string(k) + "::2"; }
    std::string target() const { return routerAddress(routers_ + 1); }
    std::string target6() const { return routerAddress6(routers_ + 1); }

    // Runs a program (no shell) inside namespace `ns`; its exit status, -1 if it could not run.
    static int runIn(const std::string& ns, std::vector<std::string> argv);
    // nftables in `ns`: one table with a chain on `hook` (prerouting, forward, ...) and
    // one rule; flush(ns) removes it again. False when nft refused.
    static bool addRule(const std::string& ns, const std::string& hook, const std::string& rule);
    static void flush(const std::string& ns);
    // Writes /etc/netns/<mon>/<file> ("hosts", "resolv.conf"), which `ip netns exec` and
    // inNamedNetns put over /etc's; it goes with the chain. False when it cannot.
    bool writeMonFile(const std::string& file, const std::string& content) const;

  private:
    std::string prefix_;
    int routers_ = 0;
};

}  // namespace quorlan::test
