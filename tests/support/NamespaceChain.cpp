/*
 * Builds a row of network namespaces through a shell script, runs programs inside them and removes
 * them again. The process id in each name ties a chain to its test process; create uses it to find
 * chains whose process is gone, and the destructor to find its own. create must come first,
 * because the other names and the folder under /etc/netns derive from the prefix it sets. Packet
 * rules live in one nftables table per namespace, so a single delete undoes them.
 */
#include "tests/support/NamespaceChain.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/NetworkFixture.h"

#ifndef QUORLAN_SCRIPTS
#error "QUORLAN_SCRIPTS names the folder of testnet.sh"
#endif

namespace quorlan::test {

namespace {

constexpr const char* NamePrefix = "qchain";

// The chain's namespaces are named after the test process: qchain<pid>-mon, ...
std::vector<std::string> namespacesStartingWith(const std::string& start) {
    std::vector<std::string> names;
    std::error_code ec;
    // Without the folder `ec` is set and the loop does not run, which gives an empty list.
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(start, 0) == 0) names.push_back(name);
    }
    return names;
}

void deleteNamespaces(const std::vector<std::string>& names) {
    for (const auto& name : names) run({"ip", "netns", "delete", name});
}

// Chains of test processes that died before their clean-up ran.
void sweepLeftovers() {
    for (const auto& name : namespacesStartingWith(NamePrefix)) {
        const auto dash = name.find('-');
        // From `qchain1234-mon` this takes `1234`.
        const std::string pid =
            name.substr(std::string(NamePrefix).size(), dash - std::string(NamePrefix).size());
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // Signal 0 only asks whether the process exists. Any error but ESRCH leaves the namespace
        // alone.
        if (::kill(std::stoi(pid), 0) != 0 && errno == ESRCH) run({"ip", "netns", "delete", name});
    }
}

}  // namespace

NamespaceChain::~NamespaceChain() {
    // create never got as far as choosing names, so there is nothing to remove.
    if (prefix_.empty()) return;
    deleteNamespaces(namespacesStartingWith(prefix_ + "-"));
    std::error_code ec;
    std::filesystem::remove_all("/etc/netns/" + mon(), ec);
}

bool NamespaceChain::writeMonFile(const std::string& file, const std::string& content) const {
    std::error_code ec;
    std::filesystem::create_directories("/etc/netns/" + mon(), ec);
    std::ofstream out("/etc/netns/" + mon() + "/" + file);
    out << content;
    // Closing flushes the text, so that a failed write shows in good() below.
    out.close();
    return !ec && out.good();
}

std::string NamespaceChain::create(int routers) {
    if (::geteuid() != 0) return "a chain of network namespaces needs root";
    sweepLeftovers();
    // Set before anything is built, so the destructor also clears a half-built chain.
    prefix_ = std::string(NamePrefix) + std::to_string(::getpid());
    routers_ = routers;
    // The sweep passes over this process's own chain, as its id is alive. The dash keeps qchain12
    // from matching qchain123-mon.
    deleteNamespaces(namespacesStartingWith(prefix_ + "-"));
    const std::string script = std::string(QUORLAN_SCRIPTS) + "/testnet.sh";
    const std::string command =
        "source '" + script + "' && testnet_chain " + prefix_ + " " + std::to_string(routers);
    if (run({"bash", "-c", command}) != 0)
        return "testnet_chain could not build the chain (ip, sysctl, ping?)";
    return "";
}

int NamespaceChain::runIn(const std::string& ns, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    return run(argv);
}

bool NamespaceChain::addRule(const std::string& ns, const std::string& hook,
                             const std::string& rule) {
    // Not the hook's own name: some of those are keywords where a chain's name goes.
    const std::string chain = "on_" + hook;
    // nft's `add` accepts a table or chain that already exists, so a second rule on the same hook
    // joins the first.
    return runIn(ns, {"nft", "add", "table", "inet", "qchain"}) == 0 &&
           runIn(ns, {"nft", "add", "chain", "inet", "qchain", chain,
                      "{ type filter hook " + hook + " priority 0; }"}) == 0 &&
           runIn(ns, {"nft", "add rule inet qchain " + chain + " " + rule}) == 0;
}

void NamespaceChain::flush(const std::string& ns) {
    runIn(ns, {"nft", "delete", "table", "inet", "qchain"});
}

}  // namespace quorlan::test
