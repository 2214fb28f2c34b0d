/*
 * Sets up network namespaces and packet filters for tests by running ip, nft and nsenter as child
 * processes. A namespace lives as long as something is in it: the calling thread for
 * enterPrivateNetwork, a forked process that only sleeps for PeerNetwork. Commands reach the
 * second kind through an nsenter prefix, which EchoFilter also accepts, so the same filter code
 * works on either side of the link. Steps that can fail report a reason as text, and an empty
 * string means success.
 */
#include "tests/support/NetworkFixture.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quorlan::test {

int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers lead into `argv`, which outlives the spawn; the list must end in a null
    // pointer.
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
    // A signal may interrupt the wait; giving up then would leave the child unreaped and its
    // status unknown.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal counts as -1, like one that could not start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string enterPrivateNetwork() {
    if (geteuid() != 0) return "a private network namespace needs root";
    // Only this thread moves; the program's sockets are all made on it.
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("unshare(CLONE_NEWNET) refused: ") + std::strerror(errno);
    // A new namespace starts with loopback down. The child inherits this thread's namespace, so
    // the command acts on the new one.
    if (run({"ip", "link", "set", "lo", "up"}) != 0) return "ip link set lo up failed";
    return "";
}

int EchoFilter::nft(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), "nft");
    // Goes in last and so stands first: the prefix, then `nft`, then the arguments.
    argv.insert(argv.begin(), inside_.begin(), inside_.end());
    return run(argv);
}

std::string EchoFilter::create() {
    if (nft({"add", "table", "inet", "e2e"}) != 0) return "nft is missing or refused";
    nft({"add", "chain", "inet", "e2e", "in", "{ type filter hook input priority 0; policy accept; }"});
    return "";
}

// Each address gets a chain of its own, so switching it back on is a flush.
static std::string chainOf(const std::string& address) {
    std::string c = "h";
    for (char ch : address) c += ch == '.' ? '_' : ch;
    return c;
}

void EchoFilter::jumpTo(const std::string& address, const std::vector<std::string>& rule) const {
    const std::string chain = chainOf(address);
    // The jump is added only together with the chain, so repeated calls for an address do not pile
    // up jumps.
    if (nft({"list", "chain", "inet", "e2e", chain}) != 0) {
        nft({"add", "chain", "inet", "e2e", chain});
        nft({"add", "rule", "inet", "e2e", "in", "ip", "daddr", address, "jump", chain});
    }
    // Drops the earlier rule, so silence and lose replace each other. An empty chain returns to
    // `in`, whose policy accepts.
    nft({"flush", "chain", "inet", "e2e", chain});
    if (rule.empty()) return;
    std::vector<std::string> argv{"add", "rule", "inet", "e2e", chain};
    argv.insert(argv.end(), rule.begin(), rule.end());
    nft(argv);
}

void EchoFilter::silence(const std::string& address) {
    jumpTo(address, {"icmp", "type", "echo-request", "drop"});
}

void EchoFilter::lose(const std::string& address, int percent) {
    // The random number runs from 0 to 99, so 30 percent drops on 0 to 29.
    jumpTo(address, {"icmp", "type", "echo-request", "numgen", "random", "mod", "100", "<",
                     std::to_string(percent), "drop"});
}

void EchoFilter::unsilence(const std::string& address) { jumpTo(address, {}); }

pid_t holdNetworkNamespace(std::string& why) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        why = "pipe2 failed";
        return -1;
    }
    const pid_t holder = fork();
    if (holder == 0) {
        // The kernel sends this when the thread that forked ends, so that thread must outlive the
        // use of the namespace.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const char ok = unshare(CLONE_NEWNET) == 0 ? '1' : '0';
        // The byte is sent after unshare, so once the parent reads it, the child's /proc entry
        // already leads to the new namespace.
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        for (;;) pause();
    }
    // With this end closed here, a child that dies early gives end of file instead of a read that
    // hangs.
    close(ready[1]);
    char ok = '0';
    const bool told = holder > 0 && read(ready[0], &ok, 1) == 1;
    close(ready[0]);
    if (!told || ok != '1') {
        why = "unshare(CLONE_NEWNET) refused";
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        return -1;
    }
    const std::vector<std::string> in{"nsenter", "--net=/proc/" + std::to_string(holder) + "/ns/net"};
    std::vector<std::string> up = in;
    up.insert(up.end(), {"ip", "link", "set", "lo", "up"});
    run(up);
    return holder;
}

PeerNetwork::~PeerNetwork() {
    if (holder_ <= 0) return;
    // Its namespace goes with the last process in it, and its end of the link with it.
    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
}

std::string PeerNetwork::create(const std::string& ours, const std::string& theirs) {
    if (geteuid() != 0) return "a network namespace needs root";
    std::string why;
    // Kept at once, so the destructor also ends the holder when a later step fails.
    holder_ = holdNetworkNamespace(why);
    if (holder_ < 0) return why + " in the peer";
    const std::string pid = std::to_string(holder_);
    const std::string ourAddress = ours, theirAddress = theirs;
    // The far end is created directly in the holder's namespace. The fixed name qpeer0 allows one
    // such link at a time in the caller's namespace.
    if (run({"ip", "link", "add", "qpeer0", "type", "veth", "peer", "name", "qpeer1", "netns", pid}) != 0)
        return "ip link add ... type veth failed";
    const auto there = [this](std::vector<std::string> argv) {
        std::vector<std::string> full = inside();
        full.insert(full.end(), argv.begin(), argv.end());
        return run(full);
    };
    if (run({"ip", "addr", "add", ourAddress, "dev", "qpeer0"}) != 0 || run({"ip", "link", "set", "qpeer0", "up"}) != 0 ||
        there({"ip", "link", "set", "lo", "up"}) != 0 || there({"ip", "addr", "add", theirAddress, "dev", "qpeer1"}) != 0 ||
        there({"ip", "link", "set", "qpeer1", "up"}) != 0)
        return "the veth link between the namespaces could not be set up";
    return "";
}

std::vector<std::string> PeerNetwork::inside() const {
    return {"nsenter", "--net=/proc/" + std::to_string(holder_) + "/ns/net"};
}

}  // namespace quorlan::test
