#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace quorlan::test {

// A helper server the test starts (a private D-Bus daemon, a virtual X server) that tells
// where it listens in the first line it prints. It is ended when this goes, and by the
// kernel when the test process dies first (setpriv --pdeathsig), however the test ends.
class ServiceProcess {
public:
    // Empty `firstLine()` when the program could not be started or said nothing in time.
    ServiceProcess(const std::string& program, const std::vector<std::string>& arguments,
                   std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv{"setpriv", "--pdeathsig", "KILL", program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (auto& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (::posix_spawnp(&pid_, "setpriv", &actions, nullptr, pointers.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (pid_ != 0) firstLine_ = readLine(out[0], wait);
        ::close(out[0]);
    }
    ~ServiceProcess() {
        if (pid_ == 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            ::usleep(10000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    const std::string& firstLine() const { return firstLine_; }

private:
    static std::string readLine(int fd, std::chrono::milliseconds wait) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + wait;
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return {};
            line.append(buffer, static_cast<std::size_t>(n));
        }
        return line.substr(0, line.find('\n'));
    }

    pid_t pid_ = 0;
    std::string firstLine_;
};

}  // namespace quorlan::test
