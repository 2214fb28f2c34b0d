// A followed DAT file read again after a change, against the load that Data > Monitor...
// and start-up do, best of `runs`: site_reload_bench <path> [runs]. Prints the part of a
// reload done away from the window's thread (reading and parsing the file), the part done
// on it (the grid rebuilt, Status and Since of the sites that stay put back), and the
// whole load on the window's thread as the baseline.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include "commands/SiteListFollower.h"
#include "monitor/EchoProbe.h"
#include "monitor/MonitorCycle.h"
#include "net/EchoService.h"
#include "platform/PollEventLoop.h"
#include "sites/SiteListLoader.h"
#include "state/WindowTimers.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quorlan;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Panels : StatusPanels {
    std::string texts[3];
    void setPanelText(int panel, const std::string& text) override { texts[panel] = text; }
    std::string panelText(int panel) const override { return texts[panel]; }
    void setPanelToolTip(int, const std::string&) override {}
};
struct NoLog : LogLines {
    void appendLine(const std::string&) override {}
    void clear() override {}
    std::string text() const override { return {}; }
};
struct NoWindow : WindowShell {
    void setActivePage(Page) override {}
    int width() const override { return 0; }
    void setWidth(int) override {}
    void showMessage(const std::string&, const std::string&) override {}
    void beep() override {}
};
struct NoEcho : EchoService {
    EchoMethod method() const override { return EchoMethod::None; }
    std::string unavailableReason() const override { return "benchmark"; }
    std::unique_ptr<EchoExchange> send(const IpAddress&, std::span<const std::uint8_t>, std::uint32_t, Done) override {
        return nullptr;
    }
};
// The file is told changed whenever the benchmark says so.
struct ToldWatcher : FileWatcher {
    Changed changed;
    FileWatchStart watch(const std::string&, Changed c) override {
        changed = std::move(c);
        return {std::make_unique<FileWatch>(), ""};
    }
};
// Times the job (the background part) and its result on the loop (the window's part).
struct TimedJobs : BlockingJobs {
    explicit TimedJobs(EventLoop& loop) : loop(loop) {}
    void run(Job job, Done done) override {
        const auto start = Clock::now();
        const std::string failure = job();
        backgroundMs = msSince(start);
        loop.post([this, done = std::move(done), failure] {
            const auto shown = Clock::now();
            done(failure);
            windowMs = msSince(shown);
            finished = true;
        });
    }
    EventLoop& loop;
    double backgroundMs = 0, windowMs = 0;
    bool finished = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: site_reload_bench <path> [runs]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    constexpr double Never = std::numeric_limits<double>::max();

    double baseline = Never;
    for (int i = 0; i < runs; ++i) {
        auto& grid = *new SiteGrid;  // kept, as the program keeps its grid
        Panels panels;
        const auto start = Clock::now();
        if (!LoadSiteList(path, grid, panels).openError.empty()) {
            std::fprintf(stderr, "site_reload_bench: %s cannot be read\n", path.c_str());
            return 1;
        }
        baseline = std::min(baseline, msSince(start));
    }

    PollEventLoop loop;
    ProgramState state;
    state.dataFilePath = path;
    SiteGrid grid;
    Panels panels;
    NoLog log;
    NoWindow window;
    NoEcho echo;
    EchoProbe probe(echo, state);
    WindowTimers timers(loop);
    MonitorCycle cycle({state, grid, timers, panels, log, window, probe, loop});
    ToldWatcher watcher;
    TimedJobs jobs(loop);
    SiteListFollower follower({state, grid, panels, cycle, loop, watcher, jobs, window});
    LoadSiteList(path, grid, panels);
    // Every site known, as after a pass: each one's status is looked up and put back.
    for (int row = 1; row < grid.rowCount(); ++row) {
        grid.setStatus(row, SiteStatus::Up);
        grid.setCell(SiteGrid::Since, row, "Mon Dec 21, 2026 05:00:00");
    }
    follower.follow();

    std::string original;
    {
        std::ifstream in(path, std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Each save adds or drops one site, so that every reload rebuilds the grid; a last one
    // rewrites the bytes the grid already shows.
    struct Best {
        double background = Never, onWindow = Never;
    } changed, unchanged;
    for (int i = 0; i <= runs; ++i) {
        const bool last = i == runs;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << original << (i % 2 == 0 && !last ? "127.0.0.1\tbench extra\r\n" : "");
        if (last) {
            jobs.finished = false;
            watcher.changed();
            loop.runUntil([&] { return jobs.finished; }, std::chrono::seconds(30));
        }
        jobs.finished = false;
        watcher.changed();
        if (!loop.runUntil([&] { return jobs.finished; }, std::chrono::seconds(30))) {
            std::fprintf(stderr, "site_reload_bench: no reload came\n");
            return 1;
        }
        Best& best = last ? unchanged : changed;
        best.background = std::min(best.background, jobs.backgroundMs);
        best.onWindow = std::min(best.onWindow, jobs.windowMs);
    }
    std::printf("%d sites; reload with one site more or less: read and parsed away from the window %.1f ms, on "
                "the window's thread %.1f ms; a save that changes no site: %.1f ms on the window's thread; "
                "baseline load on the window's thread %.1f ms; ratio (window's thread) %.2f\n",
                grid.rowCount() - 1, changed.background, changed.onWindow, unchanged.onWindow, baseline,
                changed.onWindow / baseline);
    return 0;
}
