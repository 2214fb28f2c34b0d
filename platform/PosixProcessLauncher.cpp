#include "platform/PosixProcessLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <set>
#include <system_error>

extern char** environ;

namespace quorlan {

namespace {

std::string errorText(int error) { return std::system_category().message(error); }

// This process's environment with `extra` set over it, without the inherited variables
// under `ownPrefix`.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& extra,
                                         const std::string& ownPrefix) {
    std::set<std::string> replaced;
    for (const auto& [name, value] : extra) replaced.insert(name);
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (!ownPrefix.empty() && name.rfind(ownPrefix, 0) == 0) continue;
        if (!replaced.count(name)) out.push_back(entry);
    }
    for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
    return out;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// The spawn attributes and file actions, released however the start ends.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;

    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
        // A group of its own, so that a kill reaches what a script started too.
        posix_spawnattr_setpgroup(&attr, 0);
        // Signals we block or ignore (SIGPIPE, for one) are no business of the child.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // What a child prints is a message, not one of our lines: the headless monitor's
        // standard output carries log lines alone, read by scripts.
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// Glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage, so C++ cannot link it.
int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

ProcessExit exitOf(int status) {
    if (WIFSIGNALED(status)) return {true, 0, WTERMSIG(status)};
    return {false, WEXITSTATUS(status), 0};
}

}  // namespace

struct PosixProcessLauncher::State {
    struct Child {
        pid_t pid = 0;
        int pidfd = -1;
        std::unique_ptr<FdWatch> watch;
        Ended ended;  // emptied when the caller lets go of the child
        bool reaped = false;
    };
    // By a serial of our own: a pid may come back for another child.
    std::map<std::uint64_t, Child> children;
    std::uint64_t lastSerial = 0;

    ~State() {
        for (auto& [serial, child] : children) {
            child.watch.reset();
            ::close(child.pidfd);
        }
    }
};

namespace {

class PosixRunningProcess : public RunningProcess {
public:
    PosixRunningProcess(std::weak_ptr<PosixProcessLauncher::State> state, std::uint64_t serial)
        : state_(std::move(state)), serial_(serial) {}
    ~PosixRunningProcess() override {
        if (auto state = state_.lock()) {
            auto it = state->children.find(serial_);
            if (it != state->children.end()) it->second.ended = {};
        }
    }

    void killGroup() override {
        auto state = state_.lock();
        if (!state) return;
        auto it = state->children.find(serial_);
        // Until it is reaped the leader's pid names this group and no other.
        if (it != state->children.end() && !it->second.reaped) ::kill(-it->second.pid, SIGKILL);
    }

private:
    std::weak_ptr<PosixProcessLauncher::State> state_;
    std::uint64_t serial_;
};

}  // namespace

PosixProcessLauncher::PosixProcessLauncher(EventLoop& loop) : loop_(loop), state_(std::make_shared<State>()) {}

PosixProcessLauncher::~PosixProcessLauncher() = default;

ProcessStart PosixProcessLauncher::start(const ProcessRequest& request, Ended ended) {
    std::vector<std::string> argv{request.program};
    argv.insert(argv.end(), request.arguments.begin(), request.arguments.end());
    std::vector<std::string> envp = environmentWith(request.environment, request.ownPrefix);
    std::vector<char*> argvPointers = pointersTo(argv);
    std::vector<char*> envpPointers = pointersTo(envp);

    pid_t pid = 0;
    int error = 0;
    {
        SpawnSetup setup;
        // posix_spawn, not posix_spawnp: the path is taken as given, and glibc reports a
        // failed exec (ENOENT, EACCES, ENOEXEC) here instead of in the child's exit status.
        error = ::posix_spawn(&pid, request.program.c_str(), &setup.actions, &setup.attr, argvPointers.data(),
                              envpPointers.data());
    }
    if (error != 0) return {nullptr, errorText(error)};

    // The child stays a zombie until we reap it, so its pid cannot be taken in between.
    const int pidfd = openPidfd(pid);
    if (pidfd < 0) {
        const int why = errno;
        ::kill(-pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return {nullptr, "its end could not be watched (" + errorText(why) + ")"};
    }

    const std::uint64_t serial = ++state_->lastSerial;
    State::Child& child = state_->children[serial];
    child.pid = pid;
    child.pidfd = pidfd;
    child.ended = std::move(ended);
    std::weak_ptr<State> weak = state_;
    EventLoop& loop = loop_;
    child.watch = loop_.watchReadable(pidfd, [weak, serial, pid, &loop] {
        auto state = weak.lock();
        if (!state) return;
        auto it = state->children.find(serial);
        if (it == state->children.end() || it->second.reaped) return;
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == 0 || (got < 0 && errno == EINTR)) return;
        it->second.reaped = true;
        // ECHILD: someone else reaped it (SIGCHLD set to SIG_IGN); how it ended is unknown.
        const ProcessExit how = got == pid ? exitOf(status) : ProcessExit{false, -1, 0};
        // The watch goes on a later turn, not inside its own notification.
        loop.post([weak, serial, how] {
            auto s = weak.lock();
            if (!s) return;
            auto node = s->children.extract(serial);
            if (node.empty()) return;
            node.mapped().watch.reset();
            ::close(node.mapped().pidfd);
            if (node.mapped().ended) node.mapped().ended(how);
        });
    });
    return {std::make_unique<PosixRunningProcess>(state_, serial), {}};
}

}  // namespace quorlan
