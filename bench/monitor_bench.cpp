// Runs a Quorlan program as a child and reports its time and peak memory.
//   monitor_bench once <quorlan-monitor> <folder>
//       quorlan-monitor --once in <folder>: the pass's wall time and the peak resident
//       memory (ru_maxrss of the child, the kernel's VmHWM at its end).
//   monitor_bench window <quorlan> <folder> <sites>
//       the window, offscreen, in <folder> with XDG_DATA_HOME=<folder>/data, until every
//       one of <sites> sites has two echoes in its history file; then SIGTERM, and the
//       same peak memory figure.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The child's standard output and error go to files in `folder`, named after `name`.
pid_t spawnIn(const std::string& folder, const std::string& name, std::vector<std::string> argv,
              const std::vector<std::string>& env) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(folder.c_str()) != 0) _exit(126);
    const int out = open((name + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((name + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

int sitesWithTwoEchoes(const std::string& path) {
    sqlite3* db = nullptr;
    int sites = 0;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* st = nullptr;
        const char* sql = "SELECT COUNT(*) FROM (SELECT site FROM echoes GROUP BY site HAVING COUNT(*) >= 2)";
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            sites = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return sites;
}

int once(const std::string& program, const std::string& folder) {
    const auto start = Clock::now();
    const pid_t pid = spawnIn(folder, "monitor", {program, "--once", "--history", folder + "/monitor.sqlite"}, {});
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::ifstream out(folder + "/monitor.out");
    int lines = 0;
    for (std::string line; std::getline(out, line);) ++lines;
    std::ifstream err(folder + "/monitor.err");
    std::string summary;
    std::getline(err, summary);
    std::printf("pass_ms %.1f peak_rss_kib %ld exit %d log_lines %d (%s)\n", ms, usage.ru_maxrss,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1, lines, summary.c_str());
    return 0;
}

int window(const std::string& program, const std::string& folder, int sites) {
    const auto start = Clock::now();
    const pid_t pid =
        spawnIn(folder, "window", {program}, {"QT_QPA_PLATFORM=offscreen", "XDG_DATA_HOME=" + folder + "/data"});
    const std::string history = folder + "/data/quorlan/history.sqlite";
    while (sitesWithTwoEchoes(history) < sites) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) {
            std::printf("the window ended before its pass\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    std::printf("pass_in_history_ms %.1f peak_rss_kib %ld exit %d\n", ms, usage.ru_maxrss,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "once" && argc == 4) return once(argv[2], argv[3]);
    if (mode == "window" && argc == 5) return window(argv[2], argv[3], std::atoi(argv[4]));
    std::fprintf(stderr, "usage: monitor_bench once PROGRAM FOLDER | window PROGRAM FOLDER SITES\n");
    return 2;
}
