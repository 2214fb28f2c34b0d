// Opens arbitrary bytes as the history file and reads and writes it as the store does.
// Whatever the file holds, opening either fails with a reason or gives a database whose
// reads keep their promises (time order, the per-site limit) and which takes a write and a prune.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "history/HistoryDatabase.h"

namespace {

using quorlan::EchoOutcome;
using quorlan::HistoryDatabase;
using quorlan::ProbeSample;
using quorlan::SiteKey;
using quorlan::WallTime;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "history_file_fuzz: %s\n", what);
    std::abort();
}

const char* const Suffixes[] = {"", "-wal", "-shm", "-journal"};

std::string& scratchFolder() {
    static std::string folder;
    return folder;
}

void removeScratch() {
    for (const char* suffix : Suffixes) unlink((scratchFolder() + "/history.sqlite" + suffix).c_str());
    rmdir(scratchFolder().c_str());
}

const std::string& scratchPath() {
    static const std::string path = [] {
        char folder[] = "/tmp/history-fuzz-XXXXXX";
        if (!mkdtemp(folder)) fail("mkdtemp failed");
        scratchFolder() = folder;
        std::atexit(removeScratch);
        return scratchFolder() + "/history.sqlite";
    }();
    return path;
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    for (const char* suffix : Suffixes) unlink((path + suffix).c_str());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail("cannot write the scratch file");
    if (size && std::fwrite(data, 1, size, f) != size) fail("short write");
    std::fclose(f);
}

// The plot of the last 30 days keeps to its span, its time order and two points a column.
void checkPlot(HistoryDatabase& db, const SiteKey& site) {
    constexpr int Columns = 50;
    const std::int64_t to = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
    const std::int64_t from = to - 30LL * 24 * 3600 * 1000;
    const auto plot = db.plotSeries(site, from, to, Columns);
    if (plot.line.size() > 2 * Columns || plot.lost.size() > Columns) fail("more plot points than columns allow");
    for (std::size_t i = 0; i < plot.line.size(); ++i) {
        if (plot.line[i].wallMs < from || plot.line[i].wallMs >= to) fail("a plot point outside its span");
        // Whatever a row holds, a round trip reads as 0 to 2^32 - 1 µs.
        if (!(plot.line[i].rttMs >= 0 && plot.line[i].rttMs <= UINT32_MAX / 1000.0)) fail("a round trip out of range");
        if (i && plot.line[i].wallMs < plot.line[i - 1].wallMs) fail("plot points out of time order");
    }
    for (const std::int64_t lost : plot.lost)
        if (lost < from || lost >= to) fail("a loss mark outside its span");
}

void readEverything(HistoryDatabase& db) {
    constexpr int PerSite = 3;
    const auto everything = std::chrono::system_clock::time_point::max();
    for (const SiteKey& site : db.sites()) {
        const auto samples = db.samples(site, WallTime{}, everything);
        for (std::size_t i = 1; i < samples.size(); ++i)
            if (samples[i].at < samples[i - 1].at) fail("samples out of time order");
        for (const auto& s : samples)
            if (static_cast<int>(s.outcome) < 0 || s.outcome > EchoOutcome::SendError) fail("an unknown outcome");
        checkPlot(db, site);
        // Changes come in the order they were recorded, whatever their times; each in the span.
        for (const auto& c : db.changes(site, WallTime{}, everything))
            if (c.at < WallTime{} || c.at >= everything) fail("a change outside its span");
    }
    std::map<SiteKey, int> perSite;
    for (const ProbeSample& s : db.recent(PerSite))
        if (++perSite[s.site] > PerSite) fail("more recent samples than asked for");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = scratchPath();
    writeFile(path, data, size);
    HistoryDatabase db;
    const HistoryDatabase::Status opened = db.open(path);
    if (!opened.ok()) {
        if (opened.reason.empty()) fail("a failure without a reason");
        return 0;
    }
    readEverything(db);
    ProbeSample s;
    s.site = {"127.0.0.1", "Fuzz"};
    s.at.wall = std::chrono::system_clock::now();
    s.outcome = EchoOutcome::Reply;
    s.valid = true;
    s.roundTripUs = 18;
    // A damaged page may only be found now; the write then fails with a reason.
    const auto wrote = db.write({s}, {});
    if (!wrote.ok() && wrote.reason.empty()) fail("a failed write without a reason");
    if (wrote.ok()) {
        // What was written reads back to the microsecond.
        const auto back = db.samples(s.site, s.at.wall, s.at.wall + std::chrono::milliseconds(1));
        bool found = false;
        for (const auto& b : back) found = found || (b.valid && b.roundTripUs == 18);
        if (!back.empty() && !found) fail("a written round trip read back otherwise");
    }
    db.prune(s.at.wall - std::chrono::hours(24 * 30));
    readEverything(db);
    // The stepped prune with a small cap ends, and leaves a file that reads as promised.
    quorlan::Retention tight;
    tight.echoDays = 1;
    tight.minuteDays = 2;
    tight.hourDays = 3;
    tight.maxBytes = 64 * 1024;
    int steps = 0;
    for (auto step = db.pruneStep(tight, s.at.wall); step.more; step = db.pruneStep(tight, s.at.wall))
        if (++steps > 10'000) fail("a prune that never ends");
    readEverything(db);
    return 0;
}
