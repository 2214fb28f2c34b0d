#include "history/HistoryStore.h"

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "history/HistoryDatabase.h"
#include "state/ProgramState.h"

namespace quorlan {

namespace {

// How often the loop looks for answers and messages from the writer thread.
constexpr std::uint32_t MailboxPollMs = 100;
// How often the writer looks whether retention or the cap want a prune; a prune under way
// goes on between batches until it is done.
constexpr auto PruneCheckEvery = std::chrono::minutes(1);
// Another window of the program may hold the file's lock for a long write of its own. The
// opening, or a batch, that meets it is tried again, this many times at most (each with
// its busy wait of seconds) before the history goes to memory; a batch at closing, once.
constexpr int MaxBusyRounds = 5;

std::string timeStamp(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

bool taken(const std::string& name) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(name, ec));
}

// rename() replaces what it lands on: a file set aside earlier in the same second (the
// program started again at once on a failing disk) would be lost. Such a name gets a counter.
std::string freeAsideName(const std::string& base) {
    std::string name = base;
    for (int n = 2; taken(name) || taken(name + "-wal") || taken(name + "-shm"); ++n)
        name = base + "-" + std::to_string(n);
    return name;
}

}  // namespace

std::vector<StatusFrom> statusTimeline(const std::vector<StoredChange>& changes) {
    std::vector<StatusFrom> statuses;
    statuses.reserve(changes.size());
    for (const StoredChange& c : changes)
        statuses.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(c.at.time_since_epoch()).count(),
                            c.newStatus == fixed::Down});
    return statuses;
}

std::string defaultHistoryPath(const char* xdgDataHome, const char* home) {
    std::string base;
    if (xdgDataHome && xdgDataHome[0] == '/')
        base = xdgDataHome;
    else
        base = std::string(home ? home : "") + "/.local/share";
    return base + "/quorlan/history.sqlite";
}

struct HistoryStore::Impl {
    Impl(EventLoop& l, WindowShell& w, HistorySettings s) : loop(l), window(w), settings(std::move(s)) {}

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
    std::deque<std::function<void(HistoryDatabase&)>> jobs;
    std::uint64_t queued = 0;   // events and queries handed to the writer
    std::uint64_t written = 0;  // how many of them the writer has finished with
    bool flushWanted = false;
    bool stopping = false;
    bool closed = false;
    bool onDisk = true;
    // The writer's post to the loop, read by the mailbox timer.
    std::vector<std::function<void()>> answers;
    std::string message;
    bool messageGiven = false;

    std::unique_ptr<Timer> mailbox;
    std::thread writer;
    int busyRounds = 0;  // the writer's: rounds in a row that met another writer's lock

    void start() {
        mailbox = loop.createTimer();
        mailbox->setInterval(MailboxPollMs);
        mailbox->setOnTimer([this] { deliver(); });
        mailbox->setEnabled(true);
        writer = std::thread([this] { run(); });
    }

    // On the loop: answers first, then the one message (a modal box may run the loop).
    void deliver() {
        std::vector<std::function<void()>> ready;
        std::string text;
        {
            std::lock_guard lock(mutex);
            ready.swap(answers);
            text.swap(message);
        }
        for (auto& answer : ready) answer();
        if (!text.empty()) window.showMessage(text, "Quorlan");
    }

    void post(std::function<void()> answer) {
        std::lock_guard lock(mutex);
        answers.push_back(std::move(answer));
    }

    // Only the first problem of a run is told; the rest would say the same.
    void tell(std::string text) {
        std::lock_guard lock(mutex);
        if (messageGiven) return;
        messageGiven = true;
        message = std::move(text);
    }

    // A notice apart from the one problem: it does not stand in the way of a later one.
    void notice(const std::string& text) {
        std::lock_guard lock(mutex);
        message = message.empty() ? text : message + "\n\n" + text;
    }

    void enqueue(auto&& add) {
        std::unique_lock lock(mutex);
        if (closed) return;
        add();
        ++queued;
        if (samples.size() >= settings.batchSize) wake.notify_one();
    }

    // ---- the writer thread ----

    void toMemory(HistoryDatabase& db, const std::string& why) {
        tell("History cannot be kept in " + settings.path + ": " + why +
             ". Monitoring goes on; this run's history is kept in memory only.");
        {
            std::lock_guard lock(mutex);
            onDisk = false;
        }
        db.open(":memory:");
    }

    void openFile(HistoryDatabase& db) {
        const std::filesystem::path folder = std::filesystem::path(settings.path).parent_path();
        std::error_code ec;
        if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
            std::filesystem::create_directories(folder, ec);
            if (ec) return toMemory(db, "cannot make the folder " + folder.string() + ": " + ec.message());
        }
        HistoryDatabase::Status s = db.open(settings.path);
        // Events wait in the queue meanwhile: nothing is lost by trying again.
        for (int round = 1; s.failure == HistoryDatabase::Failure::Busy && round < MaxBusyRounds; ++round) {
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
            }
            s = db.open(settings.path);
        }
        if (s.failure == HistoryDatabase::Failure::Damaged) {
            const std::string aside = freeAsideName(settings.path + ".corrupt-" + timeStamp(std::time(nullptr)));
            // The journal files belong to the damaged file; a new file must not read them.
            const bool moved = std::rename(settings.path.c_str(), aside.c_str()) == 0;
            if (moved) {
                std::rename((settings.path + "-wal").c_str(), (aside + "-wal").c_str());
                std::rename((settings.path + "-shm").c_str(), (aside + "-shm").c_str());
                tell("The history file " + settings.path + " was damaged (" + s.reason + "). It was moved to " +
                     aside + " and a new history was started.");
                s = db.open(settings.path);
            }
        }
        if (!s.ok()) toMemory(db, s.reason);
    }

    void run() {
        HistoryDatabase db;
        openFile(db);
        auto nextPrune = std::chrono::steady_clock::now();
        bool pruning = false;
        std::unique_lock lock(mutex);
        for (;;) {
            // While a prune is under way its steps come a short pause apart.
            const auto deadline = std::chrono::steady_clock::now() + (pruning ? HistoryDatabase::kPrunePause
                                                                               : settings.batchInterval);
            wake.wait_until(lock, deadline, [this] {
                return stopping || flushWanted || !jobs.empty() || samples.size() >= settings.batchSize;
            });
            std::deque<ProbeSample> batch;
            std::vector<StateChange> batchChanges;
            batch.swap(samples);
            batchChanges.swap(changes);
            auto work = std::move(jobs);
            jobs.clear();
            const std::uint64_t upTo = queued;
            const bool last = stopping;
            flushWanted = false;
            lock.unlock();

            const bool busy = !writeBatch(db, batch, batchChanges, last);
            if (std::chrono::steady_clock::now() >= nextPrune) {
                pruning = pruneStep(db);
                if (!pruning) nextPrune = std::chrono::steady_clock::now() + PruneCheckEvery;
            }
            for (auto& job : work) job(db);
            // Freed before taking the lock: a large batch takes a while to free.
            if (!busy) {
                batch = {};
                batchChanges = {};
            }
            work = {};

            lock.lock();
            if (busy) {
                // Back in front of what came meanwhile, so that the file keeps their order.
                samples.insert(samples.begin(), std::make_move_iterator(batch.begin()),
                               std::make_move_iterator(batch.end()));
                changes.insert(changes.begin(), std::make_move_iterator(batchChanges.begin()),
                               std::make_move_iterator(batchChanges.end()));
            }
            batch = {};
            batchChanges = {};
            written = upTo;
            committed.notify_all();
            if (last && samples.empty() && changes.empty() && jobs.empty()) return;
        }
    }

    // False when the batch met another writer's lock and is to be tried again.
    bool writeBatch(HistoryDatabase& db, const std::deque<ProbeSample>& batch,
                    const std::vector<StateChange>& batchChanges, bool closing) {
        const auto s = db.write(batch, batchChanges);
        if (s.ok()) {
            busyRounds = 0;
            return true;
        }
        if (s.failure == HistoryDatabase::Failure::Busy && !closing && ++busyRounds < MaxBusyRounds) return false;
        // The batch is kept in memory with the rest of this run rather than lost.
        toMemory(db, s.reason);
        db.write(batch, batchChanges);
        return true;
    }

    // One bounded step; true while the prune has more. Another writer's lock only puts
    // it off to the next check.
    bool pruneStep(HistoryDatabase& db) {
        Retention retention;
        retention.echoDays = settings.rawDays;
        retention.hourDays = settings.retentionDays;
        retention.maxBytes = static_cast<std::int64_t>(settings.maxMegabytes) * 1024 * 1024;
        const auto step = db.pruneStep(retention, std::chrono::system_clock::now());
        if (!step.notice.empty()) notice(step.notice);
        if (step.status.failure == HistoryDatabase::Failure::Busy) return false;
        if (!step.status.ok()) {
            toMemory(db, step.status.reason);
            return false;
        }
        // The traces are kept as long as the changes of the outages they belong to.
        if (!step.more && settings.retentionDays > 0)
            db.pruneTraces(std::chrono::system_clock::now() - std::chrono::hours(24) * settings.retentionDays);
        return step.more;
    }

    // ---- the loop's side ----

    template <typename R>
    void ask(std::function<R(HistoryDatabase&)> query, std::function<void(R)> done) {
        std::lock_guard lock(mutex);
        if (closed) return;
        jobs.push_back([this, query = std::move(query), done = std::move(done)](HistoryDatabase& db) mutable {
            auto result = std::make_shared<R>(query(db));
            post([done = std::move(done), result] { done(std::move(*result)); });
        });
        ++queued;  // so that flush() waits for the answer too
        wake.notify_one();
    }

    void flush() {
        std::unique_lock lock(mutex);
        if (!writer.joinable() || closed) return;
        const std::uint64_t target = queued;
        flushWanted = true;
        wake.notify_one();
        committed.wait(lock, [&] { return written >= target; });
    }

    void close() {
        {
            std::lock_guard lock(mutex);
            if (closed) return;
            closed = true;
            stopping = true;
            wake.notify_one();
        }
        if (writer.joinable()) writer.join();
        mailbox.reset();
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

void HistoryStore::onStateChange(const StateChange& change) {
    impl_->enqueue([&] { impl_->changes.push_back(change); });
}

// Few and far between: each is written on its own, after the batch that holds its change.
void HistoryStore::onTrace(const TraceTaken& trace) {
    impl_->enqueue([&] {
        impl_->jobs.push_back([this, trace](HistoryDatabase& db) {
            auto s = db.writeTrace(trace);
            for (int round = 1; s.failure == HistoryDatabase::Failure::Busy && round < MaxBusyRounds; ++round)
                s = db.writeTrace(trace);
            if (s.ok()) return;
            impl_->toMemory(db, s.reason);
            db.writeTrace(trace);
        });
        impl_->wake.notify_one();
    });
}

void HistoryStore::queryTraces(const SiteKey& site, WallTime from, WallTime to, Answer<StoredTrace> done) {
    impl_->ask<std::vector<StoredTrace>>(
        [site, from, to](HistoryDatabase& db) { return db.traces(site, from, to); }, std::move(done));
}

void HistoryStore::onAddressChange(const AddressChange& change) {
    // Rare enough to go as a job of its own, written after the batch it came with.
    impl_->ask<bool>(
        [change](HistoryDatabase& db) {
            const auto s = db.write({}, {}, {change});
            if (!s.ok()) std::fprintf(stderr, "quorlan: an address change was not stored: %s\n", s.reason.c_str());
            return s.ok();
        },
        [](bool) {});
}

void HistoryStore::queryAddressChanges(const SiteKey& site, WallTime from, WallTime to,
                                       Answer<StoredAddressChange> done) {
    impl_->ask<std::vector<StoredAddressChange>>(
        [site, from, to](HistoryDatabase& db) { return db.addressChanges(site, from, to); }, std::move(done));
}

void HistoryStore::queryExtent(std::function<void(HistoryExtent)> done) {
    const std::int64_t cap = std::max(0, impl_->settings.maxMegabytes) * std::int64_t{1024 * 1024};
    impl_->ask<HistoryExtent>(
        [cap](HistoryDatabase& db) {
            HistoryExtent e = db.extent();
            e.capBytes = cap;
            return e;
        },
        std::move(done));
}

void HistoryStore::queryAddressInUse(const SiteKey& site, std::function<void(std::optional<IpAddress>)> done) {
    impl_->ask<std::optional<IpAddress>>([site](HistoryDatabase& db) { return db.addressInUse(site); },
                                         std::move(done));
}

void HistoryStore::querySamples(const SiteKey& site, WallTime from, WallTime to, Answer<StoredSample> done) {
    impl_->ask<std::vector<StoredSample>>(
        [site, from, to](HistoryDatabase& db) { return db.samples(site, from, to); }, std::move(done));
}

void HistoryStore::queryChanges(const SiteKey& site, WallTime from, WallTime to, Answer<StoredChange> done) {
    impl_->ask<std::vector<StoredChange>>(
        [site, from, to](HistoryDatabase& db) { return db.changes(site, from, to); }, std::move(done));
}

void HistoryStore::queryRecent(int perSite, Answer<ProbeSample> done) {
    impl_->ask<std::vector<ProbeSample>>([perSite](HistoryDatabase& db) { return db.recent(perSite); },
                                         std::move(done));
}

void HistoryStore::queryPlotSeries(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs, int columns,
                                   std::function<void(DownsampledSeries)> done) {
    impl_->ask<DownsampledSeries>(
        [site, fromMs, toMs, columns](HistoryDatabase& db) { return db.plotSeries(site, fromMs, toMs, columns); },
        std::move(done));
}

void HistoryStore::querySpanFigures(std::vector<SiteKey> sites, std::int64_t fromMs, std::int64_t toMs,
                                    Answer<SpanFigures> done) {
    impl_->ask<std::vector<SpanFigures>>(
        [sites = std::move(sites), fromMs, toMs](HistoryDatabase& db) {
            std::vector<SpanFigures> figures;
            figures.reserve(sites.size());
            const WallTime end{std::chrono::milliseconds(toMs)};
            for (const SiteKey& site : sites) {
                // Every change up to the span's end: the last one before it says how the span began.
                const auto statuses = statusTimeline(db.changes(site, WallTime{}, end));
                figures.push_back(spanFigures(site, db.spanTally(site, fromMs, toMs), statuses, fromMs, toMs));
            }
            return figures;
        },
        std::move(done));
}

void HistoryStore::flush() { impl_->flush(); }

void HistoryStore::close() { impl_->close(); }

bool HistoryStore::onDisk() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->onDisk;
}

const std::string& HistoryStore::path() const { return impl_->settings.path; }

}  // namespace quorlan
