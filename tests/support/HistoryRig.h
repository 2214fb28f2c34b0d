/*
 * Builds probe samples and state changes stamped relative to one base time, and runs a
 * HistoryStore on a simulated loop with a fake window. The rig's query helpers turn the store's
 * callbacks into plain return values. Beside them, one helper reads a single value from the
 * database file over its own read-only connection, and another runs code in a forked child and
 * collects what it writes.
 */
#pragma once

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/HistoryStore.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/SimEventLoop.h"

// Samples, changes, a store on simulated time and a look into its file, for the tests of
// the history store.
namespace quorlan::test::history {

using std::chrono::hours;
using std::chrono::milliseconds;

const SiteKey Plant{"127.0.0.1", "Plant 1"};
const SiteKey PlantElsewhere{"127.0.0.1", "Plant 9"};  // same address, another site

// Times of the last hour, so that the retention keeps them; whole milliseconds, as stored.
inline WallTime at(std::int64_t ms) {
    // Fixed at the first call, so that equal offsets give equal times for the rest of the process:
    // at(1500) is 1.5 s after at(0). A child forked before that first call would fix a base of its
    // own.
    static const WallTime base =
        std::chrono::floor<milliseconds>(std::chrono::system_clock::now()) - hours(1);
    return base + milliseconds(ms);
}

inline ProbeSample reply(const SiteKey& site, std::int64_t ms, std::uint32_t rtt) {
    ProbeSample s;
    s.site = site;
    s.at.wall = at(ms);
    s.outcome = EchoOutcome::Reply;
    s.valid = true;
    s.roundTripUs = rtt;
    s.ttl = 64;
    s.dataSize = 32;
    s.timeoutMs = 2000;
    return s;
}

inline ProbeSample icmpError(const SiteKey& site, std::int64_t ms) {
    ProbeSample s;
    s.site = site;
    s.at.wall = at(ms);
    s.outcome = EchoOutcome::IcmpError;
    s.icmpType = 3;
    s.icmpCode = 1;
    s.reporter = 0x0100007f;
    s.timeoutMs = 2000;
    s.detail = "Destination host unreachable (reported by 127.0.0.1).";
    return s;
}

inline StateChange change(const SiteKey& site, std::int64_t ms, std::string from, std::string to) {
    // Only the wall time follows `ms`; the time text is the same for every change.
    return {site, {{}, at(ms)}, statusFromText(from), statusFromText(to), "Mon Mar 02, 1998 09:15:00", "line"};
}

// A store on simulated time; answers come when the loop has turned.
struct StoreRig {
    explicit StoreRig(std::string path, int days = 30) {
        HistorySettings s;
        s.path = std::move(path);
        s.retentionDays = days;
        store = std::make_unique<HistoryStore>(loop, window, s);
    }
    explicit StoreRig(const HistorySettings& s) { store = std::make_unique<HistoryStore>(loop, window, s); }
    template <typename T, typename Ask>
    std::vector<T> answer(Ask ask) {
        // The optional tells an empty result from no answer at all. No answer fails the test
        // without ending it, and the caller gets an empty vector.
        std::optional<std::vector<T>> got;
        ask([&](std::vector<T> rows) { got = std::move(rows); });
        store->flush();  // the writer runs queries after the batch it is on
        // The callback runs as the loop turns, so `got` would still be empty without this.
        loop.advance(200);
        EXPECT_TRUE(got.has_value()) << "no answer came";
        return got.value_or(std::vector<T>{});
    }
    std::vector<StoredSample> samples(const SiteKey& site, std::int64_t from, std::int64_t to) {
        return answer<StoredSample>([&](auto done) { store->querySamples(site, at(from), at(to), done); });
    }
    std::vector<ProbeSample> recent(int perSite) {
        return answer<ProbeSample>([&](auto done) { store->queryRecent(perSite, done); });
    }
    std::vector<StoredChange> changes(const SiteKey& site) {
        // Asks for the 1,000 seconds from at(0), so changes in a test need offsets within that
        // span.
        return answer<StoredChange>([&](auto done) { store->queryChanges(site, at(0), at(1'000'000), done); });
    }
    // The loop and the window are declared before the store, which is built on them, so that they
    // are destroyed after it.
    test::SimEventLoop loop;
    test::FakeWindowShell window;
    std::unique_ptr<HistoryStore> store;
};

// Returns the first column of the first row as text. A statement that cannot be prepared or yields
// no row gives a string starting with "(failed: " instead.
inline std::string sqlOne(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    std::string out = "(failed: " + std::string(sqlite3_errmsg(db)) + ")";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

// Runs `body` in a child process and returns what it wrote to its end of a pipe.
inline std::string inChild(const std::function<void(int fd)>& body, int* status = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        body(fds[1]);
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run and be written twice.
        _exit(0);
    }
    // While the parent held its own copy of the write end, read() would never report the end of
    // the output.
    close(fds[1]);
    std::string out;
    char buf[256];
    // Reads to the end before waiting: a child that fills the pipe blocks until someone reads, and
    // waitpid() first would then hang both.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    // The raw wait status, to be taken apart with WIFEXITED, WEXITSTATUS and the like.
    if (status) *status = st;
    return out;
}

inline void say(int fd, const std::string& text) {
    const std::string line = text + "\n";
    // Written straight to the descriptor, so the line is in the pipe even if the child dies right
    // after.
    [[maybe_unused]] auto n = write(fd, line.data(), line.size());
}

}  // namespace quorlan::test::history
