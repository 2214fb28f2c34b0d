#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/HeldHistory.h"
#include "history/HistoryDatabase.h"
#include "history/HistoryStore.h"

namespace quorlan {

// The writer thread's side of the store: the file, what is held in memory for it, and when
// it is tried again. Everything here runs on that one thread.
class HistoryFile {
public:
    struct Reports {
        std::function<void(std::string)> tell;  // a message for the user, shown on the loop
        std::function<void(bool onDisk, HeldUse held)> state;
        std::function<bool()> stopping;  // the store is closing: no more rounds of waiting
    };
    // How hard a round tries a file another program holds locked.
    enum class Urgency { Normal, Flush, Close };

    HistoryFile(const HistorySettings& settings, Reports reports);

    // At start-up: opens the file, or goes to memory saying why.
    void open();
    // Writes a round's batch, or holds it. True once it is settled: committed, held in
    // memory while the file cannot be written, or told of; false while it waits for
    // another program's lock and is tried again next round.
    bool take(HistoryBatch batch, Urgency urgency);
    // A step of the prune that retention or the size cap want (looked for every minute),
    // and once a fileCheckInterval the file tried again or checked for being deleted or
    // replaced.
    void maintain();
    // A prune is under way: its next step is due after HistoryDatabase::kPrunePause.
    bool pruning() const { return pruning_; }
    // At closing, after the last take(): what could not be written, in words for stderr
    // and the window; "" when nothing was given up.
    std::string leftBehind();

    HistoryDatabase& database() { return *db_; }
    const HeldHistory& held() const { return held_; }

private:
    enum class Written { All, Busy, Failed };
    struct FileId {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileId&) const = default;
    };
    static std::optional<FileId> idOf(const std::string& path);

    bool openFile(bool startUp);
    void toMemory(const std::string& why);
    void backOnDisk();
    void hold(HistoryBatch batch);
    bool writeBacklog(Urgency urgency, std::chrono::steady_clock::time_point started);
    Written writeHeld(std::optional<std::chrono::steady_clock::time_point> until);
    HistoryDatabase::Status writeTraces(std::vector<TraceTaken>& traces);
    HistoryDatabase::Status writeWithinShare(HistoryBatch& batch);
    bool capCheckDue();
    void tryFileAgain();
    void checkFileIsOurs();
    void pruneStep();
    void publish();
    void tellOnStderr(const std::string& text);
    std::string lostInWords() const;
    std::string boundAtThisRate() const;

    // How many samples came a second lately: over the batches of the last 10 s.
    class ArrivalRate {
    public:
        void add(std::chrono::steady_clock::time_point at, std::size_t samples) {
            batches_.push_back({at, samples});
            total_ += samples;
            while (batches_.size() > 1 && at - batches_.front().first > std::chrono::seconds(10)) {
                total_ -= batches_.front().second;
                batches_.pop_front();
            }
        }
        double perSecond() const {
            if (batches_.size() < 2) return 0;
            const double span = std::chrono::duration<double>(batches_.back().first - batches_.front().first).count();
            return span > 0 ? static_cast<double>(total_ - batches_.front().second) / span : 0;
        }

    private:
        std::deque<std::pair<std::chrono::steady_clock::time_point, std::size_t>> batches_;
        std::size_t total_ = 0;
    };

    const HistorySettings& settings_;
    Reports reports_;
    std::unique_ptr<HistoryDatabase> db_;
    bool writable_ = false;  // db_ takes writes; else what comes is held in memory
    bool inMemory_ = false;  // told that history is in memory, not yet told it is back
    std::optional<FileId> fileId_;
    HeldHistory held_;
    std::size_t writtenBack_ = 0;  // held samples written to the file since going to memory
    HeldDropped lost_;             // dropped from memory since that was last told
    ArrivalRate arrivals_;
    std::size_t samplesPerWrite_ = 1000;  // per transaction: learnt from the -wal's growth
    std::size_t writtenSinceCheck_ = 0;
    std::int64_t sizeAtCheck_ = 0;
    std::string lastFailure_;      // why the latest write did not land
    bool toldDropped_ = false;
    bool toldReplaced_ = false;
    bool toldWaiting_ = false;
    bool pruning_ = false;
    std::chrono::steady_clock::time_point nextPrune_;
    std::chrono::steady_clock::time_point nextFileCheck_;
};

// The -wal's share of the file's cap (MaxMegabytes): what it is checkpointed and cut back at.
std::int64_t walShareOf(const HistorySettings& settings);

// "1 sample", "3 samples and 1 state change": what a count of held history is, in words.
std::string heldInWords(std::size_t samples, std::size_t changes, std::size_t addressChanges = 0,
                        std::size_t traces = 0);
std::string heldInWords(const HeldDropped& dropped);

}  // namespace quorlan
