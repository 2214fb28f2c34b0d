// Peak memory of the monitor's core with 1,000 sites, with history on (the store on a
// file of 24 h of samples, the statistics seeded from it, a 24 h plot prepared for
// every site in turn, live samples recorded) or off (the same sites and live samples,
// no history).
//   history_memory_bench generate <file> <sites> <hours> <seconds between samples>
//   history_memory_bench on|off <file> <sites>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/SiteHistory.h"
#include "history/HistoryDatabase.h"
#include "platform/PollEventLoop.h"
#include "sites/SiteGrid.h"

using namespace quorlan;

namespace {

// Builds a history file of made-up samples in one mode and measures the peak memory of the
// monitor's core in the other. Both modes name their sites with the same function, so seeding and
// plots meet the rows generated for the same site numbers. A measuring run fills the grid, seeds
// and plots if history is on, publishes live samples through the event stream and prints the
// process's peak. A message to the window ends the process with status 1.
struct NoWindow : WindowShell {
    void setActivePage(Page) override {}
    int width() const override { return 0; }
    void setWidth(int) override {}
    void showMessage(const std::string& text, const std::string&) override {
        std::fprintf(stderr, "message: %s\n", text.c_str());
        std::exit(1);
    }
    void beep() override {}
};

SiteKey siteNo(long i) {
    return {"127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), "Site " + std::to_string(i)};
}

ProbeSample sampleAt(const SiteKey& site, WallTime at, long i) {
    ProbeSample s;
    s.site = site;
    s.at.wall = at;
    s.timeoutMs = 2000;
    // One sample in twenty is a timeout: 19, 39 and so on. The live rounds in run pass 0 to 9, so
    // they hold replies alone.
    if (i % 20 == 19) {
        s.outcome = EchoOutcome::Timeout;
        s.detail = "No reply from " + site.address + " within 2000 ms.";
    } else {
        s.outcome = EchoOutcome::Reply;
        s.valid = true;
        s.roundTripUs = static_cast<std::uint32_t>(10'000 + i % 40'000);
        s.ttl = 64;
        s.dataSize = 32;
    }
    return s;
}

int generate(const std::string& file, long sites, long hours, long every) {
    HistoryDatabase db;
    if (const auto s = db.open(file); !s.ok()) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), s.reason.c_str());
        return 1;
    }
    const WallTime end = std::chrono::system_clock::now();
    const long steps = hours * 3600 / every;
    std::deque<ProbeSample> batch;
    for (long step = 0; step < steps; ++step) {
        // Times run forward and end one interval before now: 24 hours at 10 s make 8,640 steps,
        // the first 86,400 s back and the last 10 s back.
        const WallTime at = end - std::chrono::seconds((steps - step) * every);
        for (long i = 0; i < sites; ++i) batch.push_back(sampleAt(siteNo(i), at + std::chrono::milliseconds(i), step));
        // Checked after a whole step, so a batch can pass 50,000 by less than one step's sites.
        // The write after the loop takes what is left.
        if (batch.size() >= 50'000) {
            if (!db.write(batch, {}).ok()) return 1;
            batch.clear();
        }
    }
    if (!db.write(batch, {}).ok()) return 1;
    std::printf("generated %ld samples\n", steps * sites);
    return 0;
}

int run(bool history, const std::string& file, long sites) {
    PollEventLoop loop;
    NoWindow window;
    MonitorEventStream events;
    SiteGrid grid;
    grid.setRowCount(static_cast<int>(sites) + 1);
    grid.setFixedRows(1);
    for (long i = 0; i < sites; ++i) {
        const SiteKey k = siteNo(i);
        // Row 0 is the fixed row, so site i sits in row i + 1.
        grid.setCell(SiteGrid::Address, static_cast<int>(i) + 1, k.address);
        grid.setCell(SiteGrid::Location, static_cast<int>(i) + 1, k.location);
    }
    // Declared after the loop, window and events it is built on, so it is destroyed before them.
    // It stays null with history off.
    std::unique_ptr<SiteHistory> siteHistory;
    if (history) {
        HistorySettings settings;
        settings.path = file;
        settings.retentionDays = 0;
        siteHistory = std::make_unique<SiteHistory>(SiteHistoryDeps{loop, window, events, settings});
        siteHistory->listLoaded(grid);
        const auto seeded = siteHistory->version() + 1;
        // Waits for the version to rise past its value just after listLoaded; >= also accepts
        // several rises between two checks. No rise within 120 s fails the run.
        if (!loop.runUntil([&] { return siteHistory->version() >= seeded; }, std::chrono::seconds(120))) return 1;
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        for (long i = 0; i < sites; ++i) {
            bool done = false;
            // One plot at a time: the next is asked for after this callback has run, so the peak
            // does not grow from requests waiting together.
            siteHistory->requestPlot(siteNo(i), now - 24 * 3600 * 1000, now, 800, [&](PreparedPlot) { done = true; });
            if (!loop.runUntil([&] { return done; }, std::chrono::seconds(60))) return 1;
        }
    }
    // Ten live samples a site, as a few minutes of monitoring would bring.
    const WallTime start = std::chrono::system_clock::now();
    for (long round = 0; round < 10; ++round)
        for (long i = 0; i < sites; ++i) events.publish(sampleAt(siteNo(i), start + std::chrono::milliseconds(i), round));
    if (siteHistory) siteHistory->store().flush();
    loop.runFor(std::chrono::milliseconds(200));
    // With history on, the statistics must hold one entry for each site. Any other count means a
    // different load was measured, so no figure is printed.
    if (siteHistory && history && siteHistory->statistics().size() != static_cast<std::size_t>(sites)) return 1;
    rusage usage{};
    // ru_maxrss is the highest resident size since the process began, in KiB on Linux, so memory
    // already freed after a plot still counts.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("history=%s sites=%ld peak_rss_kb=%ld\n", history ? "on" : "off", sites, usage.ru_maxrss);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 6 && std::strcmp(argv[1], "generate") == 0)
        return generate(argv[2], std::atol(argv[3]), std::atol(argv[4]), std::atol(argv[5]));
    // The file argument is required with off too, though run does not use it then.
    if (argc >= 4 && (std::strcmp(argv[1], "on") == 0 || std::strcmp(argv[1], "off") == 0))
        return run(std::strcmp(argv[1], "on") == 0, argv[2], std::atol(argv[3]));
    std::fprintf(stderr, "usage: %s generate <file> <sites> <hours> <seconds> | on|off <file> <sites>\n", argv[0]);
    return 2;
}
