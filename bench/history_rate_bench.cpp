// The cap at a high rate: the history store (its writer thread, its prune, its -wal) fed
// in real time with S sites' echoes at R a second for T seconds with MaxMegabytes=M, the
// file with its -wal sampled every 100 ms; printed every 5 s with the largest size of those
// 5 s, against the cap and the cap + 5 %.
//   history_rate_bench <folder> [sites] [rate] [seconds] [megabytes]
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "history/HistoryStore.h"
#include "platform/PollEventLoop.h"

using namespace quorlan;
using Clock = std::chrono::steady_clock;

namespace {

// Feeds a history store with echoes from a timer on the event loop while a second thread measures
// the store's file. The sampler hands its figures over in atomics: the largest size since the last
// report, which the timer prints and sets back to zero, and the largest of the run. Afterwards the
// feed stops, the sampler is joined, the store is asked for its extent and closed, and the run's
// largest size decides the exit status. Window messages are printed and the run goes on.
struct MessagesShown : WindowShell {
    void setActivePage(Page) override {}
    int width() const override { return 0; }
    void setWidth(int) override {}
    void showMessage(const std::string& text, const std::string&) override { std::printf("  message: %s\n", text.c_str()); }
    void beep() override {}
};

// A file that stat cannot find counts as 0, so the sum also works before the store has made its
// file or while there is no -wal. No state is kept, so the sampler and the timer can both call it.
std::int64_t sizeOf(const std::string& path) {
    std::int64_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        struct stat st {};
        if (stat((path + suffix).c_str(), &st) == 0) total += st.st_size;
    }
    return total;
}

ProbeSample echo(const std::string& address, const std::string& location, long n) {
    ProbeSample s;
    s.site = {address, location};
    s.at.wall = std::chrono::system_clock::now();
    s.at.monotonic = Clock::now().time_since_epoch();
    s.timeoutMs = 1000;
    // One echo in fifty times out. With a site count divisible by 50, as the default 10,000 is,
    // the same sites time out in every turn: 49, 99 and so on.
    if (n % 50 == 49) {
        s.outcome = EchoOutcome::Timeout;
    } else {
        s.outcome = EchoOutcome::Reply;
        s.valid = true;
        s.roundTripUs = static_cast<std::uint32_t>(20 + n % 300);
        s.ttl = 64;
        s.dataSize = 32;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: history_rate_bench <folder> [sites] [rate] [seconds] [megabytes]\n");
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/history.sqlite";
    const long sites = argc > 2 ? std::atol(argv[2]) : 10'000;
    const long rate = argc > 3 ? std::atol(argv[3]) : 5'000;
    const long seconds = argc > 4 ? std::atol(argv[4]) : 300;
    const int megabytes = argc > 5 ? std::atoi(argv[5]) : 8;
    std::vector<std::pair<std::string, std::string>> keys;
    for (long i = 0; i < sites; ++i)
        keys.emplace_back("127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250),
                          "Host " + std::to_string(i));

    PollEventLoop loop;
    MessagesShown window;
    HistorySettings settings;
    settings.path = path;
    settings.maxMegabytes = megabytes;
    HistoryStore store(loop, window, settings);

    // Widened to 64 bits before the shift, so 2048 MB or more does not overflow an int; 8 gives
    // 8,388,608 bytes.
    const std::int64_t cap = std::int64_t{megabytes} << 20;
    std::atomic<bool> over{false};
    std::atomic<std::int64_t> windowLargest{0}, largest{0};
    std::thread sampler([&] {
        while (!over) {
            const std::int64_t now = sizeOf(path);
            windowLargest = std::max(windowLargest.load(), now);
            // Only this thread writes largest, so a separate load and store lose nothing. A peak
            // that comes and goes between two samples is not seen.
            largest = std::max(largest.load(), now);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::printf("%ld sites at %ld echoes a second for %ld s, MaxMegabytes=%d (cap %.2f MB, + 5 %% %.2f MB)\n", sites,
                rate, seconds, megabytes, cap / 1048576.0, cap * 1.05 / 1048576.0);
    long sent = 0, next = 0;
    const auto start = Clock::now();
    auto report = start + std::chrono::seconds(5);
    auto tick = loop.createTimer();
    tick->setInterval(10);
    tick->setOnTimer([&] {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // What is due follows from the time since the start, not from the number of ticks, so a
        // late tick catches up: at 5,000 a second, 10 ms bring 50 echoes and 40 ms bring 200. due
        // is fixed on entry, so echoes falling due during the loop wait for the next tick.
        for (const long due = static_cast<long>(elapsed * static_cast<double>(rate)); sent < due; ++sent, ++next) {
            // Sites take turns: with 10,000 sites at 5,000 echoes a second, each gets one every 2
            // s.
            const auto& [address, location] = keys[static_cast<std::size_t>(next % sites)];
            store.onSample(echo(address, location, sent));
        }
        if (Clock::now() >= report) {
            // Moved on from the planned time, not from now, so a late tick does not shift the
            // reports after it.
            report += std::chrono::seconds(5);
            const std::int64_t w = windowLargest.exchange(0);
            std::printf("  %5.0f s: largest %.2f MB (%.3f of the cap), now %.2f MB, %ld echoes\n", elapsed,
                        w / 1048576.0, static_cast<double>(w) / static_cast<double>(cap), sizeOf(path) / 1048576.0, sent);
            std::fflush(stdout);
        }
    });
    tick->setEnabled(true);
    loop.runFor(std::chrono::seconds(seconds));
    // The loop turns again below to fetch the extent, and a running timer would send more echoes
    // then.
    tick->setEnabled(false);
    // Must be set before the join, which would otherwise never return. Once joined, largest is
    // final and leaves out the flush and close below.
    over = true;
    sampler.join();
    // The extent arrives through a callback, so the loop is turned until done is set, for 10 s at
    // most.
    const HistoryExtent extent = [&] {
        HistoryExtent e;
        bool done = false;
        store.queryExtent([&](HistoryExtent got) {
            e = got;
            done = true;
        });
        store.flush();
        loop.runUntil([&] { return done; }, std::chrono::seconds(10));
        return e;
    }();
    store.close();
    std::printf("largest of the run %.2f MB: %.3f of the cap (target <= 1.05: %s); %ld echoes; footer: %s\n",
                largest / 1048576.0, static_cast<double>(largest) / static_cast<double>(cap),
                largest <= cap * 105 / 100 ? "met" : "MISSED", sent,
                extent.capHolds.empty() ? "(no note)" : extent.capHolds.c_str());
    // The same whole-number test as the printed verdict, so both agree. For 8 MB the limit is
    // 8,388,608 * 105 / 100 = 8,808,038 bytes; dividing first would round the cap down before
    // scaling it.
    return largest <= cap * 105 / 100 ? 0 : 1;
}
