/*
 * Builds a row of routers out of network namespaces by running a bash function from testnet.sh,
 * and removes it again by name. create() settles the prefix that the names of the namespaces start
 * with, and the destructor deletes whatever carries it.
 */
#include "tests/support/NamespaceChain.h"

#include <unistd.h>


#include "tests/support/NamedNamespaces.h"
#include "tests/support/NetworkFixture.h"

#ifndef QUORLAN_SCRIPTS
#error "QUORLAN_SCRIPTS names the folder of testnet.sh"
#endif

namespace quorlan::test {

namespace {

constexpr const char* NamePrefix = "qchain";

}  // namespace

NamespaceChain::~NamespaceChain() {
    if (prefix_.empty()) return;
    deleteNamespaces(namespacesStartingWith(prefix_ + "-"));
    removeNetnsFiles(mon());
}

bool NamespaceChain::writeMonFile(const std::string& file, const std::string& content) const {
    return writeNetnsFile(mon(), file, content);
}

std::string NamespaceChain::create(int routers) {
    if (::geteuid() != 0) return "a chain of network namespaces needs root";
    sweepNamespacesOfDeadTests(NamePrefix);
    prefix_ = std::string(NamePrefix) + std::to_string(::getpid());
    routers_ = routers;
    // The sweep spares names with our own pid, since that process lives, so leftovers under this
    // prefix are cleared here. The prefix holds nothing but the pid, so a second chain in the same
    // process would delete the first.
    deleteNamespaces(namespacesStartingWith(prefix_ + "-"));
    const std::string script = std::string(QUORLAN_SCRIPTS) + "/testnet.sh";
    const std::string command =
        "source '" + script + "' && testnet_chain " + prefix_ + " " + std::to_string(routers);
    // prefix_ is already set, so after a failure the destructor still removes a half-built chain.
    if (run({"bash", "-c", command}) != 0)
        return "testnet_chain could not build the chain (ip, sysctl, ping?)";
    return "";
}

int NamespaceChain::runIn(const std::string& ns, std::vector<std::string> argv) {
    return runInNamespace(ns, std::move(argv));
}

bool NamespaceChain::addRule(const std::string& ns, const std::string& hook,
                             const std::string& rule) {
    return addNftRule(ns, "qchain", hook, rule);
}

void NamespaceChain::flush(const std::string& ns) { flushNftTable(ns, "qchain"); }

}  // namespace quorlan::test
