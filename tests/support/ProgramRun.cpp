/*
 * Runs a program as a child process and collects its standard output and error through two pipes.
 * readSome does the reading for both waitForOutput and wait, so neither pipe fills up and blocks
 * the program while a test waits for something else. A descriptor of -1 marks a pipe that is
 * finished. Once wait has reaped the child, `reaped_` keeps signal and the destructor from
 * touching a process id that may belong to another process by then.
 */
#include "tests/support/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace quorlan::test {

using Clock = std::chrono::steady_clock;

ProgramRun::ProgramRun(const std::vector<std::string>& argv, const Options& options) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The copies lose the close-on-exec flag, so the program keeps just these two pipe ends.
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
        // putenv keeps the pointer itself; the strings last until execvp replaces the process. A
        // PATH set here also steers execvp's search.
        for (const auto& e : options.environment) putenv(const_cast<char*>(e.c_str()));
        execvp(args[0], args.data());
        // As in a shell, 127 means the program could not be started and 126 above that the folder
        // could not be entered.
        _exit(127);
    }
    // Otherwise the pipes would never report end of file here.
    close(out[1]);
    close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
}

ProgramRun::~ProgramRun() {
    if (!reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
}

bool ProgramRun::readSome(std::chrono::milliseconds wait) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0) return false;
    const int n = poll(fds, 2, static_cast<int>(wait.count()));
    // True means that a pipe is still open, not that something was read.
    if (n <= 0) return true;
    int* ends[2] = {&outFd_, &errFd_};
    std::string* texts[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        // poll skips negative descriptors and leaves their `revents` at 0.
        if (*ends[i] < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = read(*ends[i], buffer, sizeof buffer);
        if (got > 0) {
            texts[i]->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            close(*ends[i]);
            *ends[i] = -1;
        }
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

bool ProgramRun::waitForOutput(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done(out_)) {
        if (Clock::now() >= end) return false;
        // The last read may have brought the awaited text, hence one more look.
        if (!readSome(std::chrono::milliseconds(50))) return done(out_);
    }
    return true;
}

int ProgramRun::wait(std::chrono::milliseconds limit) {
    if (reaped_) return status_;
    const auto end = Clock::now() + limit;
    while (readSome(std::chrono::milliseconds(50)) && Clock::now() < end) {
    }
    int status = 0;
    // The program may close its output and run on, so its exit is awaited separately.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        while (Clock::now() < end && waitpid(pid_, &status, WNOHANG) == 0) usleep(10'000);
        // If the loop above reaped the child, this returns -1 and `status` stands; 0 means it
        // still runs.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    while (readSome(std::chrono::milliseconds(0))) {
    }
    reaped_ = true;
    // A program killed at the limit gives 128 + 9 = 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

void ProgramRun::signal(int sig) {
    if (!reaped_) kill(pid_, sig);
}

void ProgramRun::closeOutput() {
    if (outFd_ >= 0) close(outFd_);
    // The program's next write to standard output then finds no reader.
    outFd_ = -1;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // A last line without a line break counts too, while "a\n" gives just "a".
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace quorlan::test
