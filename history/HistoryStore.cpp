/*
 * Events and queries from the event loop are queued under one mutex and settled by a single writer
 * thread, so the loop does not wait for the disk except in flush() and close(). Each round the
 * writer swaps the queues out, hands the events to a HistoryFile, then runs the queries against
 * both the database and the rows still held in memory. Results and messages go into a post that a
 * timer on the loop empties, so callbacks run on the loop's thread. Two counters, `queued` and
 * `written`, let flush() wait for exactly what was queued before it. Closing refuses new work,
 * lets the writer do one last round and joins it.
 */
#include "history/HistoryStore.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "history/HeldHistory.h"
#include "history/HistoryDatabase.h"
#include "history/HistoryFile.h"
#include "state/ProgramState.h"

namespace quorlan {

namespace {

// How often the loop looks for answers and messages from the writer thread.
constexpr std::uint32_t MailboxPollMs = 100;
}  // namespace

// Keeps the order of the changes and turns each into the time in milliseconds and whether the site
// was down from then on. Every status other than Down counts as not down.
std::vector<StatusFrom> statusTimeline(const std::vector<StoredChange>& changes) {
    std::vector<StatusFrom> statuses;
    statuses.reserve(changes.size());
    for (const StoredChange& c : changes)
        statuses.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(c.at.time_since_epoch()).count(),
                            c.newStatus == SiteStatus::Down});
    return statuses;
}

// Only an absolute XDG_DATA_HOME is used: "/data" gives "/data/quorlan/history.sqlite", while an
// unset, empty or relative value falls back to .local/share under the home directory. With no home
// either, the path starts at the root.
std::string defaultHistoryPath(const char* xdgDataHome, const char* home) {
    std::string base;
    if (xdgDataHome && xdgDataHome[0] == '/')
        base = xdgDataHome;
    else
        base = std::string(home ? home : "") + "/.local/share";
    return base + "/quorlan/history.sqlite";
}

// The queues, counters, flags and the post are shared by both threads and guarded by `mutex`. The
// settings are read by both without it, which holds only while nobody changes them after start().
// The HistoryFile is not a member: it lives on the writer's stack, so the loop can reach the
// database only through a job.
struct HistoryStore::Impl {
    Impl(EventLoop& l, WindowShell& w, HistorySettings s) : loop(l), window(w), settings(std::move(s)) {}

    // Both are references, so the loop and the window must outlive the store: close() may still
    // show messages.
    EventLoop& loop;
    WindowShell& window;
    HistorySettings settings;

    std::mutex mutex;
    std::condition_variable wake;       // the writer: work waits
    std::condition_variable committed;  // flush(): a batch is done
    // Waiting to be written. A deque: growing it never moves what it holds, so the loop's
    // append stays short even while the writer is busy with a large batch.
    std::deque<ProbeSample> samples;
    std::vector<StateChange> changes;
    std::vector<AddressChange> addressChanges;
    std::vector<TraceTaken> traces;
    using Job = std::function<void(HistoryDatabase&, const HeldHistory&)>;
    // Queries and the writes that are not batched. They run in the order they were queued, after
    // the batch of the same round.
    std::deque<Job> jobs;
    std::uint64_t queued = 0;   // events and queries handed to the writer
    // Trails `queued` and catches up when a round settles. It is set to a count taken earlier, not
    // incremented, so a round that could not settle is covered by the next one that does.
    std::uint64_t written = 0;  // how many of them the writer has settled
    bool flushWanted = false;
    // Set together with `closed`. `stopping` tells the writer to make its next round the last,
    // `closed` makes the loop's side drop whatever comes later.
    bool stopping = false;
    bool closed = false;
    // True until the writer reports otherwise, so an early onDisk() may answer before the file has
    // been opened.
    bool onDisk = true;
    HeldUse heldUse;
    // The writer's post to the loop, read by the mailbox timer.
    std::vector<std::function<void()>> answers;
    std::vector<std::string> messages;
    std::string leftBehind;  // what closing gave up, told by close()

    std::unique_ptr<Timer> mailbox;
    std::thread writer;

    // The thread starts last, when the timer and all members it may use exist.
    void start() {
        mailbox = loop.createTimer();
        mailbox->setInterval(MailboxPollMs);
        mailbox->setOnTimer([this] { deliver(); });
        mailbox->setEnabled(true);
        writer = std::thread([this] { run(); });
    }

    // In the window several at once share one box; on stderr each is a line of its own.
    void show(std::vector<std::string> texts) {
        if (texts.empty()) return;
        // Without a window, showMessage() is called once per text, which keeps the lines apart.
        if (!settings.windowShown) {
            for (const std::string& text : texts) window.showMessage(text, "Quorlan");
            return;
        }
        std::string joined;
        for (const std::string& text : texts) joined += (joined.empty() ? "" : "\n\n") + text;
        window.showMessage(joined, "Quorlan");
    }

    // On the loop: answers first, then the messages (a modal box may run the loop).
    void deliver() {
        std::vector<std::function<void()>> ready;
        std::vector<std::string> texts;
        {
            // The lock covers only the swap. An answer may well ask the next query, and ask()
            // locks the same mutex, which is not recursive.
            std::lock_guard lock(mutex);
            ready.swap(answers);
            texts.swap(messages);
        }
        for (auto& answer : ready) answer();
        show(std::move(texts));
    }

    void post(std::function<void()> answer) {
        std::lock_guard lock(mutex);
        answers.push_back(std::move(answer));
    }

    void tell(std::string text) {
        std::lock_guard lock(mutex);
        messages.push_back(std::move(text));
    }

    // `add` runs under the lock and before enqueue() returns, so callers may capture by reference.
    // After closing, the event is dropped without a word.
    void enqueue(auto&& add) {
        std::unique_lock lock(mutex);
        if (closed) return;
        add();
        ++queued;
        // Only a full batch of echoes wakes the writer early. A lone state change or trace waits
        // for the next round, at the latest when the batch interval runs out.
        if (samples.size() >= settings.batchSize) wake.notify_one();
    }

    // ---- the writer thread ----

    HistoryFile::Reports reports() {
        // These callbacks lock the mutex themselves, so run() calls open(), take() and maintain()
        // with it released; holding it there would deadlock.
        return {[this](std::string text) { tell(std::move(text)); },
                [this](bool disk, HeldUse use) {
                    std::lock_guard lock(mutex);
                    onDisk = disk;
                    heldUse = use;
                },
                [this] {
                    std::lock_guard lock(mutex);
                    return stopping;
                }};
    }

    // One round is: wait, take everything queued, write it, maintain the file, run the jobs, then
    // publish the progress under the lock. The round that saw `stopping` is the last, whether or
    // not its batch settled.
    void run() {
        HistoryFile file(settings, reports());
        file.open();
        // Locked only after the file is open, so the loop can go on queueing while a slow open is
        // under way.
        std::unique_lock lock(mutex);
        for (;;) {
            // While a prune is under way its steps come a short pause apart.
            const auto deadline = std::chrono::steady_clock::now() + (file.pruning() ? HistoryDatabase::kPrunePause
                                                                                    : settings.batchInterval);
            // The condition is checked before sleeping, so work that arrived while the writer was
            // busy is not missed. Running into the deadline starts a round as well, which is how
            // maintain() gets its turn when nothing happens.
            wake.wait_until(lock, deadline, [this] {
                return stopping || flushWanted || !jobs.empty() || samples.size() >= settings.batchSize;
            });
            std::deque<ProbeSample> batch;
            std::vector<StateChange> batchChanges;
            std::vector<AddressChange> batchAddressChanges;
            std::vector<TraceTaken> batchTraces;
            // Swapping keeps the time under the lock short however large the batch is, and leaves
            // empty queues for the loop to fill.
            batch.swap(samples);
            batchChanges.swap(changes);
            batchAddressChanges.swap(addressChanges);
            batchTraces.swap(traces);
            auto work = std::move(jobs);
            // A moved-from deque has no promised content, so it is emptied explicitly.
            jobs.clear();
            // Read under the same lock as the swaps, so it counts just what has been taken so far.
            // If `queued` is 12 here and three events arrive during the write, a settled round
            // sets `written` to 12, and a flush() aiming at 15 waits for another round.
            const std::uint64_t upTo = queued;
            // `closed` is set under the same lock as `stopping`, so nothing can be queued after
            // this is seen true and the last batch is complete.
            const bool last = stopping;
            const auto urgency = last          ? HistoryFile::Urgency::Close
                                 : flushWanted ? HistoryFile::Urgency::Flush
                                               : HistoryFile::Urgency::Normal;
            flushWanted = false;
            lock.unlock();

            const bool settled = file.take(
                {std::move(batch), std::move(batchChanges), std::move(batchAddressChanges), std::move(batchTraces)},
                urgency);
            file.maintain();
            // The jobs come after take(), so a query sees the events queued before it. They run
            // even if the batch did not settle, which is why they are given the held rows beside
            // the database.
            for (auto& job : work) job(file.database(), file.held());
            work = {};  // freed before taking the lock: a large answer takes a while to free
            std::string given = last ? file.leftBehind() : std::string();

            lock.lock();
            // A flush() waiting for a batch that met the lock waits for a later round.
            if (settled) written = upTo;
            // Notified in every round, settled or not; flush() checks the count itself.
            committed.notify_all();
            if (last) {
                leftBehind = std::move(given);
                return;
            }
        }
    }

    // ---- the loop's side ----

    template <typename R>
    void ask(std::function<R(HistoryDatabase&, const HeldHistory&)> query, std::function<void(R)> done) {
        // Once closed, the query is dropped and `done` is never called.
        std::lock_guard lock(mutex);
        if (closed) return;
        jobs.push_back([this, query = std::move(query), done = std::move(done)](HistoryDatabase& db,
                                                                               const HeldHistory& held) mutable {
            // A std::function must be copyable and may be copied. The shared pointer lets such a
            // copy share the result instead of duplicating a large one.
            auto result = std::make_shared<R>(query(db, held));
            // Both `done` and the result are moved out, which is fine because a job and its answer
            // each run once.
            post([done = std::move(done), result] { done(std::move(*result)); });
        });
        ++queued;  // so that flush() waits for the answer too
        wake.notify_one();
    }

    // Blocks the calling thread until all that was queued before the call is settled, and returns
    // at once after close(). Answers to queries are then in the post but not yet delivered: that
    // still takes a turn of the mailbox timer.
    void flush() {
        std::unique_lock lock(mutex);
        if (!writer.joinable() || closed) return;
        // Later events raise `queued` but not this target, so a steady stream of echoes cannot
        // keep flush() waiting.
        const std::uint64_t target = queued;
        flushWanted = true;
        wake.notify_one();
        committed.wait(lock, [&] { return written >= target; });
    }

    // A second call does nothing, so the destructor may follow an explicit close(). Messages still
    // in the post are shown here, but answers not delivered by now are never called.
    void close() {
        {
            std::lock_guard lock(mutex);
            if (closed) return;
            closed = true;
            stopping = true;
            wake.notify_one();
        }
        // Joined without the lock, since the writer needs it to finish its last round.
        if (writer.joinable()) writer.join();
        mailbox.reset();
        // The loop may not turn again: what the writer had to tell is told now, and what
        // it gave up reaches stderr too, where the window's boxes would not show it.
        std::vector<std::string> texts;
        // No lock is needed any more: the writer has ended, and the timer is gone.
        texts.swap(messages);
        if (!leftBehind.empty()) {
            if (settings.windowShown)
                std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, leftBehind.c_str());
            texts.push_back(leftBehind);
        }
        show(std::move(texts));
    }
};

HistoryStore::HistoryStore(EventLoop& loop, WindowShell& window, HistorySettings settings)
    : impl_(std::make_unique<Impl>(loop, window, std::move(settings))) {
    impl_->start();
}

HistoryStore::~HistoryStore() { close(); }

void HistoryStore::onSample(const ProbeSample& sample) {
    impl_->enqueue([&] { impl_->samples.push_back(sample); });
}

void HistoryStore::noteOutageCause(const SiteKey& site, WallTime downAt, OutageCauseNote note) {
    // Queued by hand instead of through ask(), as there is no answer to post. It does not wake the
    // writer either, so the note waits for the next round.
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) return;
    // A job: it runs after the batch that holds the DOWN it is about.
    impl_->jobs.push_back([site, downAt, note = std::move(note)](HistoryDatabase& db, const HeldHistory&) {
        db.noteOutageCause(site, downAt, note);
    });
    // Counted like any event, so that flush() covers the note too.
    ++impl_->queued;
}

void HistoryStore::onStateChange(const StateChange& change) {
    // Asked before the mutex is taken, so the callback may itself call the store. With no callback
    // set, the change counts as not held back.
    const bool held = heldBack_ && heldBack_(change);
    impl_->enqueue([&] {
        impl_->changes.push_back(change);
        impl_->changes.back().heldBack = held;
    });
}

void HistoryStore::onTrace(const TraceTaken& trace) {
    impl_->enqueue([&] { impl_->traces.push_back(trace); });
}

void HistoryStore::queryTraces(const SiteKey& site, WallTime from, WallTime to, Answer<StoredTrace> done) {
    impl_->ask<std::vector<StoredTrace>>(
        [site, from, to](HistoryDatabase& db, const HeldHistory& held) {
            // Both halves are read in one job on the writer thread, so no row can move from memory
            // to the file between the two reads and be missed or counted twice. The other joined
            // queries rely on the same.
            return joinTraces(db.traces(site, from, to), held.traces(site, from, to));
        },
        std::move(done));
}

void HistoryStore::onAddressChange(const AddressChange& change) {
    impl_->enqueue([&] { impl_->addressChanges.push_back(change); });
}

void HistoryStore::queryAddressChanges(const SiteKey& site, WallTime from, WallTime to,
                                       Answer<StoredAddressChange> done) {
    impl_->ask<std::vector<StoredAddressChange>>(
        [site, from, to](HistoryDatabase& db, const HeldHistory& held) {
            return joinAddressChanges(db.addressChanges(site, from, to), held.addressChanges(site, from, to));
        },
        std::move(done));
}

void HistoryStore::queryExtent(std::function<void(HistoryExtent)> done) {
    // A negative setting counts as 0. The 64-bit factor keeps the product from overflowing: 4096
    // megabytes are 4294967296 bytes, more than 32 bits hold.
    const std::int64_t cap = std::max(0, impl_->settings.maxMegabytes) * std::int64_t{1024 * 1024};
    impl_->ask<HistoryExtent>(
        [cap](HistoryDatabase& db, const HeldHistory& held) {
            HistoryExtent e = joinExtent(db.extent(), held);
            e.capBytes = cap;
            return e;
        },
        std::move(done));
}

void HistoryStore::queryAddressInUse(const SiteKey& site, std::function<void(std::optional<IpAddress>)> done) {
    impl_->ask<std::optional<IpAddress>>(
        [site](HistoryDatabase& db, const HeldHistory& held) {
            // What is held came after all the file holds.
            if (auto latest = held.addressInUse(site)) return latest;
            return db.addressInUse(site);
        },
        std::move(done));
}

void HistoryStore::querySamples(const SiteKey& site, WallTime from, WallTime to, Answer<StoredSample> done) {
    impl_->ask<std::vector<StoredSample>>(
        [site, from, to](HistoryDatabase& db, const HeldHistory& held) {
            return joinSamples(db.samples(site, from, to), held.samples(site, from, to));
        },
        std::move(done));
}

void HistoryStore::queryChanges(const SiteKey& site, WallTime from, WallTime to, Answer<StoredChange> done) {
    impl_->ask<std::vector<StoredChange>>(
        [site, from, to](HistoryDatabase& db, const HeldHistory& held) {
            return joinChanges(db.changes(site, from, to), held.changes(site, from, to));
        },
        std::move(done));
}

// Each side is asked for the full perSite, since the newest echoes may lie wholly in the file or
// wholly in memory.
void HistoryStore::queryRecent(int perSite, Answer<ProbeSample> done) {
    impl_->ask<std::vector<ProbeSample>>(
        [perSite](HistoryDatabase& db, const HeldHistory& held) {
            if (held.empty()) return db.recent(perSite);
            return joinRecent(db.recent(perSite), held.recent(perSite), perSite);
        },
        std::move(done));
}

// Goes through ask() only to be run and counted in order; the result is thrown away, so a failed
// write is not reported to the caller.
void HistoryStore::keepText(std::string key, std::string text) {
    impl_->ask<bool>(
        [key = std::move(key), text = std::move(text)](HistoryDatabase& db, const HeldHistory&) {
            return db.keepText(key, text).ok();
        },
        [](bool) {});
}

// As with keepText(), the caller does not learn of a failure.
void HistoryStore::keepUsualPath(SiteKey site, std::int64_t atSeconds, PathTrace trace) {
    impl_->ask<bool>(
        [site = std::move(site), atSeconds, trace = std::move(trace)](HistoryDatabase& db, const HeldHistory&) {
            return db.keepUsualPath(site, atSeconds, trace).ok();
        },
        [](bool) {});
}

void HistoryStore::queryUsualPaths(Answer<StoredUsualPath> done) {
    impl_->ask<std::vector<StoredUsualPath>>([](HistoryDatabase& db, const HeldHistory&) { return db.usualPaths(); },
                                             std::move(done));
}

void HistoryStore::queryUsualPath(const SiteKey& site, std::function<void(std::optional<StoredUsualPath>)> done) {
    impl_->ask<std::optional<StoredUsualPath>>(
        [site](HistoryDatabase& db, const HeldHistory&) {
            // The pointer is to the job's own copy of the site, which lives as long as the job
            // runs.
            auto paths = db.usualPaths(&site);
            return paths.empty() ? std::nullopt : std::optional(std::move(paths.front()));
        },
        std::move(done));
}

void HistoryStore::queryKeptText(std::string key, std::function<void(std::optional<std::string>)> done) {
    impl_->ask<std::optional<std::string>>(
        [key = std::move(key)](HistoryDatabase& db, const HeldHistory&) { return db.keptText(key); }, std::move(done));
}

void HistoryStore::queryPlotSeries(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs, int columns,
                                   std::function<void(DownsampledSeries)> done) {
    impl_->ask<DownsampledSeries>(
        [site, fromMs, toMs, columns](HistoryDatabase& db, const HeldHistory& held) {
            DownsampledSeries series = db.plotSeries(site, fromMs, toMs, columns);
            // With nothing held, the file's series is the whole answer and the join is skipped.
            if (held.empty()) return series;
            return joinSeries(series, held, site, fromMs, toMs, columns);
        },
        std::move(done));
}

// Gives one entry per requested site, in the order asked. The changes are read from the epoch on,
// not from fromMs: for a span of 1000 to 2000, a site that went down at 900 and stayed so has no
// change inside it, and only the one at 900 shows it was down throughout.
void HistoryStore::querySpanFigures(std::vector<SiteKey> sites, std::int64_t fromMs, std::int64_t toMs,
                                    Answer<SpanFigures> done) {
    impl_->ask<std::vector<SpanFigures>>(
        [sites = std::move(sites), fromMs, toMs](HistoryDatabase& db, const HeldHistory& held) {
            std::vector<SpanFigures> figures;
            figures.reserve(sites.size());
            const WallTime end{std::chrono::milliseconds(toMs)};
            for (const SiteKey& site : sites) {
                // Every change up to the span's end: the last one before it says how the span began.
                const auto statuses =
                    statusTimeline(joinChanges(db.changes(site, WallTime{}, end), held.changes(site, WallTime{}, end)));
                const SpanTally tally =
                    joinTallies(db.spanTally(site, fromMs, toMs), held.spanTally(site, fromMs, toMs));
                figures.push_back(spanFigures(site, tally, statuses, fromMs, toMs));
            }
            return figures;
        },
        std::move(done));
}

void HistoryStore::querySilences(std::function<void(SilenceRows)> done) {
    impl_->ask<SilenceRows>(
        [](HistoryDatabase& db, const HeldHistory&) {
            SilenceRows read;
            // A failed read reaches the caller as `problem`, so an empty list can be told from an
            // unreadable one.
            if (const auto s = db.readSilenceRows(read.rows); !s.ok()) read.problem = s.reason;
            return read;
        },
        std::move(done));
}

// `done` gets the new id and an empty text, or the reason when the silence could not be stored. An
// answer is a single value, so the two travel as a pair and are taken apart on the loop.
void HistoryStore::addSilence(StoredSilence row, std::function<void(std::int64_t, std::string)> done) {
    impl_->ask<std::pair<std::int64_t, std::string>>(
        [row = std::move(row)](HistoryDatabase& db, const HeldHistory&) {
            std::int64_t id = 0;
            const auto s = db.addSilence(row, id);
            return std::make_pair(id, s.ok() ? std::string() : s.reason);
        },
        [done = std::move(done)](std::pair<std::int64_t, std::string> added) {
            done(added.first, std::move(added.second));
        });
}

// An empty text means success. An id that does not exist is reported as a problem here, though the
// database call itself succeeded; `ended` is not passed on.
void HistoryStore::endSilence(std::int64_t id, std::int64_t atMs, std::function<void(std::string)> done) {
    impl_->ask<std::string>(
        [id, atMs](HistoryDatabase& db, const HeldHistory&) {
            bool found = false, ended = false;
            if (const auto s = db.endSilence(id, atMs, found, ended); !s.ok()) return s.reason;
            return found ? std::string() : "there is no silence " + std::to_string(id);
        },
        std::move(done));
}

void HistoryStore::flush() { impl_->flush(); }

void HistoryStore::close() { impl_->close(); }

// Locked because the writer thread updates the flag through its reports.
bool HistoryStore::onDisk() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->onDisk;
}

HeldUse HistoryStore::held() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->heldUse;
}

// Needs no lock, as the path is not changed after construction. The reference is good only as long
// as the store lives.
const std::string& HistoryStore::path() const { return impl_->settings.path; }

}  // namespace quorlan
