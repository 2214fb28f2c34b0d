#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quorlan::test {

// A program started without a shell, its standard output and error read through pipes
// as it runs. The destructor kills and reaps it if it still runs.
class ProgramRun {
public:
    struct Options {
        std::string folder;                  // the child's current folder; "" keeps ours
        std::vector<std::string> environment = {};  // NAME=value added to ours
    };

    ProgramRun(const std::vector<std::string>& argv, const Options& options);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Reads output until `done` holds on the standard output so far, the program ends,
    // or `limit` passes. Returns whether `done` holds.
    bool waitForOutput(const std::function<bool(const std::string& out)>& done, std::chrono::milliseconds limit);
    // Waits for the end (killing it after `limit`) and returns the exit status; a
    // program ended by a signal gives 128 + the signal, as a shell says it.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
    void signal(int sig);
    // Stops reading the standard output, as a reader that went away.
    void closeOutput();

    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    pid_t pid() const { return pid_; }

private:
    // One poll over both pipes; false once both are closed.
    bool readSome(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    bool reaped_ = false;
    int status_ = -1;
};

// The lines of `text`, each without its LF; a last line without an LF is kept too.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace quorlan::test
