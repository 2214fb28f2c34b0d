#include "tests/support/NetworkFixture.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quorlan::test {

int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Quiet: nft answers a missing chain on stderr, which is how we ask for one.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &quiet, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string enterPrivateNetwork() {
    if (geteuid() != 0) return "a private network namespace needs root";
    // Only this thread moves; the program's sockets are all made on it.
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("unshare(CLONE_NEWNET) refused: ") + std::strerror(errno);
    if (run({"ip", "link", "set", "lo", "up"}) != 0) return "ip link set lo up failed";
    return "";
}

std::string EchoFilter::create() {
    if (run({"nft", "add", "table", "inet", "e2e"}) != 0) return "nft is missing or refused";
    run({"nft", "add", "chain", "inet", "e2e", "in",
         "{ type filter hook input priority 0; policy accept; }"});
    return "";
}

// Each address gets a chain of its own, so switching it back on is a flush.
static std::string chainOf(const std::string& address) {
    std::string c = "h";
    for (char ch : address) c += ch == '.' ? '_' : ch;
    return c;
}

static void jumpTo(const std::string& address, const std::vector<std::string>& rule) {
    const std::string chain = chainOf(address);
    if (run({"nft", "list", "chain", "inet", "e2e", chain}) != 0) {
        run({"nft", "add", "chain", "inet", "e2e", chain});
        run({"nft", "add", "rule", "inet", "e2e", "in", "ip", "daddr", address, "jump", chain});
    }
    run({"nft", "flush", "chain", "inet", "e2e", chain});
    if (rule.empty()) return;
    std::vector<std::string> argv{"nft", "add", "rule", "inet", "e2e", chain};
    argv.insert(argv.end(), rule.begin(), rule.end());
    run(argv);
}

void EchoFilter::silence(const std::string& address) {
    jumpTo(address, {"icmp", "type", "echo-request", "drop"});
}

void EchoFilter::lose(const std::string& address, int percent) {
    jumpTo(address, {"icmp", "type", "echo-request", "numgen", "random", "mod", "100", "<",
                     std::to_string(percent), "drop"});
}

void EchoFilter::unsilence(const std::string& address) { jumpTo(address, {}); }

}  // namespace quorlan::test
