#include "history/HistoryFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "history/HistoryLoss.h"

namespace quorlan {

namespace {

using Clock = std::chrono::steady_clock;

// How often retention and the size cap are looked at; a prune under way goes on between
// batches until it is done, and one that met another program's lock waits for the next look.
constexpr auto PruneCheckEvery = std::chrono::minutes(1);
// Another window of the program may hold the file's lock for a long write of its own. The
// opening that meets it is tried again, this many times at most (each with its busy wait)
// before the history goes to memory.
constexpr int MaxBusyRounds = 5;
// Held history goes to the file in transactions of this many samples, so that a large
// backlog never holds the lock long and what is written leaves memory at once.
constexpr std::size_t WriteBackChunk = 5000;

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

// 1529984 as "1,529,984".
std::string grouped(std::size_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string counted(std::size_t n, const char* one, const char* many) {
    return grouped(n) + " " + (n == 1 ? one : many);
}

// "22 s", "6 minutes", "3 hours": how long a bound holds, roughly.
std::string spanInWords(std::chrono::seconds span) {
    const auto s = static_cast<std::size_t>(std::max<std::int64_t>(span.count(), 1));
    if (s < 120) return std::to_string(s) + " s";
    if (s < 2 * 3600) return counted(s / 60, "minute", "minutes");
    return counted(s / 3600, "hour", "hours");
}

// "the last hour" and "50 MB", joined by `between`.
std::string limitsInWords(const HeldLimits& limits, const char* between) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limits.keep).count();
    std::string text = minutes == 60 ? std::string("the last hour")
                       : minutes % 60 == 0 ? "the last " + std::to_string(minutes / 60) + " hours"
                                           : "the last " + counted(static_cast<std::size_t>(minutes), "minute", "minutes");
    const std::size_t kib = limits.maxBytes / 1024;
    return text + between + (kib >= 1024 ? std::to_string(kib / 1024) + " MB" : std::to_string(kib) + " KB");
}

// "every minute", "every 5 minutes", "every 50 ms".
std::string everyInWords(std::chrono::milliseconds interval) {
    const auto ms = static_cast<std::size_t>(interval.count());
    if (ms == 60'000) return "every minute";
    if (ms % 60'000 == 0) return "every " + std::to_string(ms / 60'000) + " minutes";
    if (ms % 1000 == 0) return "every " + counted(ms / 1000, "second", "seconds");
    return "every " + std::to_string(ms) + " ms";
}

std::int64_t capOf(const HistorySettings& s) { return static_cast<std::int64_t>(std::max(0, s.maxMegabytes)) << 20; }

}  // namespace

// The -wal's share of the cap: 4 % of it (the file may pass the cap by 5 % at most), at
// least 256 KiB and at most 16 MiB; 1 MiB without a cap.
std::int64_t walShareOf(const HistorySettings& settings) {
    const std::int64_t cap = capOf(settings);
    if (cap <= 0) return std::int64_t{1} << 20;
    return std::clamp<std::int64_t>(cap / 25, 256 * 1024, 16 << 20);
}

std::string heldInWords(const HeldDropped& d) {
    return heldInWords(d.samples, d.changes, d.addressChanges, d.traces);
}

std::string heldInWords(std::size_t samples, std::size_t changes, std::size_t addressChanges, std::size_t traces) {
    std::vector<std::string> parts;
    if (samples > 0 || changes + addressChanges + traces == 0) parts.push_back(counted(samples, "sample", "samples"));
    if (changes > 0) parts.push_back(counted(changes, "state change", "state changes"));
    if (addressChanges > 0) parts.push_back(counted(addressChanges, "address change", "address changes"));
    if (traces > 0) parts.push_back(counted(traces, "trace", "traces"));
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

namespace {

std::string wordsFor(const HeldHistory& held) {
    return heldInWords(held.sampleCount(), held.changeCount(), held.addressChangeCount(), held.traceCount());
}

}  // namespace

HistoryFile::HistoryFile(const HistorySettings& settings, Reports reports)
    : settings_(settings), reports_(std::move(reports)), db_(std::make_unique<HistoryDatabase>()),
      held_(settings.held) {}

std::optional<HistoryFile::FileId> HistoryFile::idOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

void HistoryFile::open() {
    openFile(true);
    nextPrune_ = Clock::now();
    nextFileCheck_ = Clock::now() + settings_.fileCheckInterval;
}

// Opens the file for writing into a new connection; the one in use (a reader, while in
// memory) stays until that succeeds.
bool HistoryFile::openFile(bool startUp) {
    const std::filesystem::path folder = std::filesystem::path(settings_.path).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            toMemory("cannot make the folder " + folder.string() + ": " + ec.message());
            return false;
        }
    }
    auto fresh = std::make_unique<HistoryDatabase>();
    HistoryDatabase::Status s = fresh->open(settings_.path);
    // Events wait in the queue meanwhile: nothing is lost by trying again.
    for (int round = 1; startUp && s.failure == HistoryDatabase::Failure::Busy && round < MaxBusyRounds; ++round) {
        if (reports_.stopping()) break;
        s = fresh->open(settings_.path);
    }
    if (s.failure == HistoryDatabase::Failure::Damaged) {
        db_->closeFile();
        const std::string aside = freeAsideName(settings_.path + ".corrupt-" + timeStamp(std::time(nullptr)));
        // The journal files belong to the damaged file; a new file must not read them.
        if (std::rename(settings_.path.c_str(), aside.c_str()) == 0) {
            std::rename((settings_.path + "-wal").c_str(), (aside + "-wal").c_str());
            std::rename((settings_.path + "-shm").c_str(), (aside + "-shm").c_str());
            reports_.tell("The history file " + settings_.path + " was damaged (" + s.reason + "). It was moved to " +
                          aside + " and a new history was started.");
            s = fresh->open(settings_.path);
        }
    }
    if (!s.ok()) {
        toMemory(s.reason);
        return false;
    }
    db_ = std::move(fresh);
    db_->setBusyWait(settings_.busyWait);
    db_->setWalShare(walShareOf(settings_));
    writable_ = true;
    fileId_ = idOf(settings_.path);
    return true;
}

void HistoryFile::toMemory(const std::string& why) {
    writable_ = false;
    lastFailure_ = why;
    // A file that cannot be written may still be read: its history stays on the History
    // page. A connection whose writes failed (a full disk) reads on as it is.
    std::string unread;  // why a file that is there cannot be read either
    if (!db_->isOpen() || db_->isReadOnly()) {
        const HistoryDatabase::Status r = db_->openForReading(settings_.path);
        if (!r.ok() && idOf(settings_.path)) unread = r.reason;
        fileId_ = db_->isOpen() ? idOf(settings_.path) : std::nullopt;
    }
    if (!inMemory_) {
        inMemory_ = true;
        writtenBack_ = 0;
        reports_.tell("History cannot be kept in " + settings_.path + ": " + why +
                      ". Monitoring goes on; new history is kept in memory (" + limitsInWords(settings_.held, ", at most ") +
                      boundAtThisRate() + ")" +
                      (db_->isOpen()     ? std::string(", what the file holds is still shown,")
                       : unread.empty() ? std::string()
                                        : ", what the file holds cannot be shown (" + unread + ")") +
                      " and the file is tried again " + everyInWords(settings_.fileCheckInterval) + ".");
    }
    publish();
}

void HistoryFile::backOnDisk() {
    inMemory_ = false;
    std::string text = "History is kept in " + settings_.path + " again.";
    if (writtenBack_ > 0)
        text += " The " + counted(writtenBack_, "sample", "samples") + " kept in memory meanwhile " +
                (writtenBack_ == 1 ? "was" : "were") + " written to it" + (lost_.any() ? ";" : ".");
    if (lost_.any()) text += (writtenBack_ > 0 ? " " : " Meanwhile ") + lostInWords() + ".";
    lost_ = {};
    toldDropped_ = false;
    reports_.tell(text);
}

// "1,529,984 samples could not be kept and are lost"
std::string HistoryFile::lostInWords() const {
    const std::size_t n = lost_.samples + lost_.changes + lost_.addressChanges + lost_.traces;
    return heldInWords(lost_) + " could not be kept and " + (n == 1 ? "is" : "are") + " lost";
}

// ", about 22 s at this rate": how long the byte limit holds at the rate samples came
// lately, when that is less than the time kept.
std::string HistoryFile::boundAtThisRate() const {
    const double perSecond = arrivals_.perSecond();
    if (perSecond <= 0 || held_.sampleCount() == 0) return "";
    const double bytesPerSample = static_cast<double>(held_.bytes()) / static_cast<double>(held_.sampleCount());
    const auto holds = std::chrono::seconds(
        static_cast<std::int64_t>(static_cast<double>(settings_.held.maxBytes) / (bytesPerSample * perSecond)));
    if (holds >= std::chrono::duration_cast<std::chrono::seconds>(settings_.held.keep)) return "";
    return ", about " + spanInWords(holds) + " at this rate";
}

void HistoryFile::hold(HistoryBatch batch) {
    const HeldDropped dropped = held_.add(std::move(batch));
    lost_.samples += dropped.samples;
    lost_.changes += dropped.changes;
    lost_.addressChanges += dropped.addressChanges;
    lost_.traces += dropped.traces;
    countHistorySamplesLost(dropped.samples);
    if (dropped.any() && !toldDropped_) {
        toldDropped_ = true;
        reports_.tell("History waiting in memory for " + settings_.path +
                      " is kept to " + limitsInWords(settings_.held, " and at most ") + boundAtThisRate() +
                      ": the oldest is dropped from now on (" +
                      heldInWords(dropped.samples, dropped.changes, dropped.addressChanges, dropped.traces) + " just now).");
    }
}

bool HistoryFile::take(HistoryBatch batch, Urgency urgency) {
    const auto started = Clock::now();
    arrivals_.add(started, batch.samples.size());
    HistoryDatabase::Status first;
    if (writable_ && held_.empty()) {
        // Closing and flush() wait for a lock no longer than their patience in all.
        if (urgency != Urgency::Normal) db_->setBusyWait(std::min(settings_.lockPatience, settings_.busyWait));
        first = writeWithinShare(batch);
        if (first.ok()) {
            // Committed: only the traces, if one of them fails, are left to hold.
            batch = {{}, {}, {}, std::move(batch.traces)};
            first = writeTraces(batch.traces);
        }
        db_->setBusyWait(settings_.busyWait);
        if (first.ok()) return true;
    }
    if (!batch.empty()) hold(std::move(batch));
    const bool metLock = first.failure == HistoryDatabase::Failure::Busy;
    if (writable_ && !first.ok() && !metLock) toMemory(first.reason);
    if (!writable_ && urgency == Urgency::Close) tryFileAgain();
    // In memory the batch is settled, as told; one that met the lock waits for the next
    // round, unless closing or a flush() waits for it.
    const bool settled = !writable_ || held_.empty()                ? true
                         : metLock && urgency == Urgency::Normal ? false
                                                                 : writeBacklog(urgency, started);
    publish();
    return settled;
}

// What is held, into the file; closing and flush() go on trying a locked file until the
// lock is let go or lockPatience has passed since `started`.
bool HistoryFile::writeBacklog(Urgency urgency, Clock::time_point started) {
    const auto until = urgency == Urgency::Normal ? std::nullopt
                                                  : std::optional<Clock::time_point>(started + settings_.lockPatience);
    const Written w = writeHeld(until);
    if (w == Written::Failed) toMemory(lastFailure_);
    if (w == Written::All && inMemory_) backOnDisk();
    else if (w == Written::All && lost_.any()) {
        // Held only while another program had the file locked: the drops end here too.
        reports_.tell("History that waited in memory for " + settings_.path + " is written to it; " + lostInWords() +
                      ".");
        lost_ = {};
        toldDropped_ = false;
    }
    if (w != Written::Busy) return true;
    if (urgency == Urgency::Flush && !toldWaiting_) {
        toldWaiting_ = true;
        tellOnStderr(wordsFor(held_) + " wait for " + settings_.path +
                     ", which another program keeps locked; they are written once it is free.");
    }
    return urgency != Urgency::Normal;
}

HistoryFile::Written HistoryFile::writeHeld(std::optional<Clock::time_point> until) {
    // One write, tried again while another program holds the lock and `until` allows.
    const auto attempt = [&](const std::function<HistoryDatabase::Status()>& write) {
        HistoryDatabase::Status s;
        for (;;) {
            if (until) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now());
                db_->setBusyWait(std::clamp(left, std::chrono::milliseconds(0), settings_.busyWait));
            }
            s = write();
            if (s.failure != HistoryDatabase::Failure::Busy || !until || Clock::now() >= *until) break;
        }
        db_->setBusyWait(settings_.busyWait);
        if (!s.ok()) lastFailure_ = s.reason;
        return s.ok() ? Written::All : s.failure == HistoryDatabase::Failure::Busy ? Written::Busy : Written::Failed;
    };
    while (!held_.empty()) {
        const std::deque<ProbeSample> chunk = held_.oldestSamples(samplesPerWrite_);
        const std::vector<StateChange> changes = held_.allChanges();
        const std::vector<AddressChange> addressChanges = held_.allAddressChanges();
        if (const Written w = attempt([&] { return db_->write(chunk, changes, addressChanges); }); w != Written::All)
            return w;
        if (inMemory_) writtenBack_ += chunk.size();
        writtenSinceCheck_ += chunk.size();
        db_->keepWalWithinShare();
        held_.dropOldestSamples(chunk.size());
        held_.dropChanges();
        if (held_.sampleCount() > 0) continue;
        // Written after the changes of the outages they belong to.
        for (; held_.traceCount() > 0; held_.dropOldestTrace())
            if (const Written w = attempt([&] { return db_->writeTrace(held_.oldestTrace()); }); w != Written::All)
                return w;
    }
    toldWaiting_ = false;
    return Written::All;
}

// In transactions small enough for the -wal's share, each learning from the one before how
// much of the -wal a sample takes (with many sites nearly a page each). What is written
// leaves `batch`, so that what a failure leaves is held whole and nothing twice.
HistoryDatabase::Status HistoryFile::writeWithinShare(HistoryBatch& batch) {
    HistoryDatabase::Status s;
    do {
        const std::size_t n = std::min(samplesPerWrite_, batch.samples.size());
        const std::deque<ProbeSample> chunk(batch.samples.begin(), batch.samples.begin() + static_cast<std::ptrdiff_t>(n));
        const std::int64_t walBefore = db_->keepWalWithinShare();
        if (!(s = db_->write(chunk, batch.changes, batch.addressChanges)).ok()) return s;
        batch.samples.erase(batch.samples.begin(), batch.samples.begin() + static_cast<std::ptrdiff_t>(n));
        batch.changes.clear();
        batch.addressChanges.clear();
        const std::int64_t grown = db_->keepWalWithinShare() - walBefore;
        if (n > 0 && grown > 0) {
            const std::int64_t perSample = std::max<std::int64_t>(grown / static_cast<std::int64_t>(n), 1);
            samplesPerWrite_ = static_cast<std::size_t>(
                std::clamp<std::int64_t>(db_->walShare() / 2 / perSample, 16, static_cast<std::int64_t>(WriteBackChunk)));
        }
        writtenSinceCheck_ += n;
    } while (!batch.samples.empty());
    return s;
}

// Each in a transaction of its own; what is written leaves `traces`, the rest stays.
HistoryDatabase::Status HistoryFile::writeTraces(std::vector<TraceTaken>& traces) {
    std::size_t written = 0;
    HistoryDatabase::Status s;
    for (; written < traces.size() && (s = db_->writeTrace(traces[written])).ok(); ++written) {
    }
    traces.erase(traces.begin(), traces.begin() + static_cast<std::ptrdiff_t>(written));
    return s;
}

// In memory: the file again, for writing, and what was held into it.
void HistoryFile::tryFileAgain() {
    if (db_->isOpen() && !db_->isReadOnly())
        writable_ = true;  // the connection whose writes failed: a full disk may have room again
    else if (!openFile(false))
        return;
    switch (writeHeld(std::nullopt)) {
    case Written::All: backOnDisk(); break;
    case Written::Busy: break;  // written by the next rounds, once the lock is free
    case Written::Failed: toMemory(lastFailure_); break;
    }
    publish();
}

// A file deleted or renamed away under an open connection takes every later write with it
// into a file nobody can open again, and keeps its space taken: the path is compared with
// what was opened, also while history is in memory (a full disk may be full of it).
void HistoryFile::checkFileIsOurs() {
    if (!db_->isOpen() || !fileId_) return;
    const std::optional<FileId> now = idOf(settings_.path);
    if (now == fileId_) return;
    db_->closeFile();
    fileId_.reset();
    writable_ = false;
    const bool opened = openFile(false);
    if (!toldReplaced_) {
        toldReplaced_ = true;
        reports_.tell("The history file " + settings_.path + " was " + (now ? "replaced" : "deleted") +
                      " while Quorlan was running. History goes on in " +
                      (now ? "the file now at that path." : "a new file there."));
    }
    if (opened && inMemory_) tryFileAgain();
}

void HistoryFile::maintain() {
    const auto now = Clock::now();
    if (now >= nextFileCheck_) {
        nextFileCheck_ = now + settings_.fileCheckInterval;
        checkFileIsOurs();
        if (!writable_) tryFileAgain();
    }
    if (!writable_) pruning_ = false;
    if (writable_ && (pruning_ || Clock::now() >= nextPrune_ || capCheckDue())) pruneStep();
}

// The cap is looked at as the file grows, not only once a minute: after each 1 % of it
// written, at the size on disk (the file and its -wal).
bool HistoryFile::capCheckDue() {
    const std::int64_t cap = capOf(settings_);
    if (cap <= 0 || writtenSinceCheck_ == 0) return false;
    const std::int64_t onDisk = db_->bytesOnDisk();
    const bool due = onDisk >= sizeAtCheck_ + cap / 100 || onDisk + db_->walShare() > cap * 9 / 10;
    if (!due) return false;
    sizeAtCheck_ = onDisk;
    writtenSinceCheck_ = 0;
    return true;
}

// One bounded step, between batches; another program's lock only puts the prune off.
void HistoryFile::pruneStep() {
    Retention retention;
    retention.echoDays = settings_.rawDays;
    retention.hourDays = settings_.retentionDays;
    retention.maxBytes = static_cast<std::int64_t>(settings_.maxMegabytes) * 1024 * 1024;
    // Rows a step: few enough that the step's own -wal stays near its share (a deleted row
    // may dirty a page of its own when many sites hold a few rows each).
    const int rows = static_cast<int>(std::clamp<std::int64_t>(walShareOf(settings_) / 256, 500, 5000));
    const auto step = db_->pruneStep(retention, std::chrono::system_clock::now(), rows);
    if (!step.notice.empty()) reports_.tell(step.notice);
    // The traces go in the same steps as the changes of the outages they belong to.
    pruning_ = step.status.ok() && step.more;
    if (!pruning_) nextPrune_ = Clock::now() + PruneCheckEvery;
    if (!step.status.ok() && step.status.failure != HistoryDatabase::Failure::Busy) toMemory(step.status.reason);
}

std::string HistoryFile::leftBehind() {
    if (held_.empty() && !lost_.any()) return {};
    std::string text;
    if (!held_.empty())
        text = wordsFor(held_) + " of history could not be written to " + settings_.path + " before closing (" +
               lastFailure_ + ") and " +
               (held_.sampleCount() + held_.changeCount() + held_.addressChangeCount() + held_.traceCount() == 1 ? "is"
                                                                                                                : "are") +
               " lost.";
    if (lost_.any())
        text += (text.empty() ? "Of the history for " + settings_.path + ", " : " Before that, ") + lostInWords() + ".";
    countHistorySamplesLost(held_.sampleCount());
    lost_ = {};
    held_.clear();
    publish();
    return text;
}

void HistoryFile::publish() {
    reports_.state(!inMemory_, {held_.sampleCount(), held_.changeCount(), held_.bytes()});
}

void HistoryFile::tellOnStderr(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
    std::fflush(stderr);
}

}  // namespace quorlan
