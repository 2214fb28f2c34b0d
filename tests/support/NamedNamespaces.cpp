/*
 * Finds and deletes named network namespaces and works inside them by running the ip and nft
 * programs. Namespaces are found again by the start of their name under /run/netns, so nothing is
 * remembered here and a later process can clear what an earlier one left. Commands for one
 * namespace go through runInNamespace, which puts ip netns exec in front of them.
 */
#include "tests/support/NamedNamespaces.h"

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "tests/support/NetworkFixture.h"

namespace quorlan::test {

std::vector<std::string> namespacesStartingWith(const std::string& start) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(start, 0) == 0) names.push_back(name);
    }
    return names;
}

void deleteNamespaces(const std::vector<std::string>& names) {
    for (const auto& name : names) run({"ip", "netns", "delete", name});
}

void sweepNamespacesOfDeadTests(const std::string& kind) {
    for (const auto& name : namespacesStartingWith(kind)) {
        const auto dash = name.find('-');
        // The text between the kind and the first dash: with kind qtree, qtree4321-1-mon gives
        // 4321. A name with anything but digits there is passed over.
        const std::string pid = name.substr(kind.size(), dash - kind.size());
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // Signal 0 delivers nothing and only tests the pid. ESRCH means no such process; EPERM
        // means a live one of another user, whose namespaces stay.
        if (::kill(std::stoi(pid), 0) != 0 && errno == ESRCH) run({"ip", "netns", "delete", name});
    }
}

int runInNamespace(const std::string& ns, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    return run(argv);
}

bool addNftRule(const std::string& ns, const std::string& table, const std::string& hook,
                const std::string& rule) {
    // Not the hook's own name: some of those are keywords where a chain's name goes.
    const std::string chain = "on_" + hook;
    // Each step needs the one before it, so the first refusal ends the sequence; what was added by
    // then stays until flushNftTable deletes the table.
    return runInNamespace(ns, {"nft", "add", "table", "inet", table}) == 0 &&
           runInNamespace(ns, {"nft", "add", "chain", "inet", table, chain,
                               "{ type filter hook " + hook + " priority 0; }"}) == 0 &&
           runInNamespace(ns, {"nft", "add rule inet " + table + " " + chain + " " + rule}) == 0;
}

void flushNftTable(const std::string& ns, const std::string& table) {
    runInNamespace(ns, {"nft", "delete", "table", "inet", table});
}

bool writeNetnsFile(const std::string& ns, const std::string& file, const std::string& content) {
    std::error_code ec;
    std::filesystem::create_directories("/etc/netns/" + ns, ec);
    std::ofstream out("/etc/netns/" + ns + "/" + file);
    out << content;
    // Closing flushes the buffer, so that a write that fails only then still shows in good().
    out.close();
    return !ec && out.good();
}

void removeNetnsFiles(const std::string& ns) {
    std::error_code ec;
    std::filesystem::remove_all("/etc/netns/" + ns, ec);
}

}  // namespace quorlan::test
