#pragma once

#include <string>
#include <vector>

namespace quorlan::test {

// Named network namespaces (ip netns) that test helpers build and remove: the chain and
// the tree.

// Names under /run/netns that begin with `start`.
std::vector<std::string> namespacesStartingWith(const std::string& start);
void deleteNamespaces(const std::vector<std::string>& names);
// Deletes the namespaces named <kind><pid>-... whose test process is gone (it died before
// its clean-up ran).
void sweepNamespacesOfDeadTests(const std::string& kind);

// Runs a program (no shell) inside namespace `ns`; its exit status, -1 if it could not run.
int runInNamespace(const std::string& ns, std::vector<std::string> argv);
// nftables in `ns`: one table (`table`, family inet) with a chain on `hook` (prerouting,
// forward, ...) and one rule; flushNftTable removes it again. False when nft refused.
bool addNftRule(const std::string& ns, const std::string& table, const std::string& hook,
                const std::string& rule);
void flushNftTable(const std::string& ns, const std::string& table);

// Writes /etc/netns/<ns>/<file> ("hosts", "resolv.conf"), which `ip netns exec` puts over
// /etc's. False when it cannot. removeNetnsFiles(ns) takes the folder away.
bool writeNetnsFile(const std::string& ns, const std::string& file, const std::string& content);
void removeNetnsFiles(const std::string& ns);

}  // namespace quorlan::test
