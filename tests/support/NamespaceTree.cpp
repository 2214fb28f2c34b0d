/*
 * Builds a branching network of namespaces through testnet.sh and lets a test disturb single
 * routers in it. create() checks the shape, picks a prefix unique to this object, runs the script
 * and then reads the ICMP limits that keepKernelRateLimit later writes back. Addresses are
 * computed from branch and site numbers alone, while packet drops and rate limits are applied by
 * commands run inside the router's namespace.
 */
#include "tests/support/NamespaceTree.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <sstream>

#include "tests/support/NamedNamespaces.h"
#include "tests/support/NetworkFixture.h"

#ifndef QUORLAN_SCRIPTS
#error "QUORLAN_SCRIPTS names the folder of testnet.sh"
#endif

namespace quorlan::test {

namespace {

constexpr const char* NamePrefix = "qtree";
constexpr const char* NftTable = "qtree";

// One number a sysctl of namespace `ns` holds, or `otherwise`.
int sysctlIn(const std::string& ns, const std::string& key, int otherwise) {
    // The shell that popen starts discards sysctl's error text; a key that cannot be read then
    // gives no number, and the caller gets `otherwise`.
    const std::string command = "ip netns exec '" + ns + "' sysctl -n " + key + " 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return otherwise;
    int value = otherwise;
    if (std::fscanf(out, "%d", &value) != 1) value = otherwise;
    ::pclose(out);
    return value;
}

}  // namespace

NamespaceTree::~NamespaceTree() {
    // Without a prefix nothing was built, and the search below would look for names that start
    // with a bare dash.
    if (prefix_.empty()) return;
    // The dash keeps trees apart: qtree4321-1- does not match the namespaces of qtree4321-10.
    deleteNamespaces(namespacesStartingWith(prefix_ + "-"));
    removeNetnsFiles(mon());
}

std::string NamespaceTree::create(const Shape& shape) {
    if (::geteuid() != 0) return "a tree of network namespaces needs root";
    if (!prefix_.empty()) return "this tree was built already";
    // The bounds come from siteAddress: branch 155 gives the second octet 255, and 250 * 250 =
    // 62,500 sites fill the last two octets. A refused shape leaves prefix_ empty, so create() may
    // be called again.
    if (shape.branches < 1 || shape.branches > 155 || shape.sitesPerBranch < 0 ||
        shape.sitesPerBranch > 62'500)
        return "a tree has 1 to 155 branches of at most 62,500 sites";
    sweepNamespacesOfDeadTests(NamePrefix);
    // Several trees of one process stay apart.
    static std::atomic<int> made{0};
    // Set before the script runs, so that the destructor also clears a tree that was only partly
    // built. From here on a further create() on this object is refused.
    prefix_ = std::string(NamePrefix) + std::to_string(::getpid()) + "-" + std::to_string(++made);
    shape_ = shape;
    const std::string script = std::string(QUORLAN_SCRIPTS) + "/testnet.sh";
    const std::string command = std::string(shape.kernelRateLimits ? "export TESTNET_KERNEL_RATELIMIT=1; " : "") +
                                "source '" + script + "' && testnet_tree " + prefix_ + " " +
                                std::to_string(shape.branches) + " " +
                                std::to_string(shape.sitesPerBranch) + (shape.ipv6 ? " 6" : "");
    if (run({"bash", "-c", command}) != 0)
        return "testnet_tree could not build the tree (ip, sysctl, ping?)";
    // The monitor's namespace keeps what a new namespace starts with.
    kernelLimit4_ = sysctlIn(mon(), "net.ipv4.icmp_ratelimit", kernelLimit4_);
    // The two families spell the key differently: icmp_ratelimit for IPv4, icmp.ratelimit for
    // IPv6. If a read fails, the value held before stays.
    kernelLimit6_ = sysctlIn(mon(), "net.ipv6.icmp.ratelimit", kernelLimit6_);
    return "";
}

std::string NamespaceTree::siteAddress(int k, int i) {
    return "10." + std::to_string(100 + k) + "." + std::to_string(i / 250) + "." +
           std::to_string(i % 250 + 1);
}

std::string NamespaceTree::siteAddress6(int k, int i) {
    std::ostringstream out;
    // Only the site number is written in hex, as std::hex comes after k: k = 10, i = 9 gives
    // fd00:80:10::a.
    out << "fd00:80:" << k << "::" << std::hex << i + 1;
    return out.str();
}

std::vector<std::string> NamespaceTree::sitesBehind(int k) const {
    std::vector<std::string> sites;
    for (int i = 0; i < shape_.sitesPerBranch; ++i) sites.push_back(siteAddress(k, i));
    return sites;
}

std::vector<std::string> NamespaceTree::sitesBehind6(int k) const {
    std::vector<std::string> sites;
    if (!shape_.ipv6) return sites;
    for (int i = 0; i < shape_.sitesPerBranch; ++i) sites.push_back(siteAddress6(k, i));
    return sites;
}

bool NamespaceTree::dropAll(const std::string& ns) const {
    // Prerouting comes before the routing decision, so this drops packets to be forwarded as well
    // as those for the router itself.
    return addNftRule(ns, NftTable, "prerouting", "drop");
}

void NamespaceTree::letThrough(const std::string& ns) const { flushNftTable(ns, NftTable); }

// One sysctl call writes both families, and a nonzero exit status from it makes the result false.
bool NamespaceTree::setLimits(const std::string& ns, int ms4, int ms6) const {
    return runInNamespace(ns, {"sysctl", "-q", "-w", "net.ipv4.icmp_ratelimit=" + std::to_string(ms4),
                               "net.ipv6.icmp.ratelimit=" + std::to_string(ms6)}) == 0;
}

bool NamespaceTree::setIcmpRateLimit(const std::string& ns, int ms) const {
    return setLimits(ns, ms, ms);
}

bool NamespaceTree::keepKernelRateLimit(const std::string& ns) const {
    return setLimits(ns, kernelLimit4_, kernelLimit6_);
}

bool NamespaceTree::writeMonFile(const std::string& file, const std::string& content) const {
    return writeNetnsFile(mon(), file, content);
}

}  // namespace quorlan::test
