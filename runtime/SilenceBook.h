#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "history/HistoryStore.h"
#include "planned/PlannedNews.h"
#include "platform/EventLoop.h"
#include "sites/SiteGrid.h"

namespace quorlan {

struct SilenceBookDeps {
    EventLoop& loop;
    HistoryStore& store;  // its writer thread does every read and write of the table
    PlannedNews& planned;
    const SiteGrid& grid;  // what an acknowledgement acknowledges: DOWN or degraded
    std::function<std::int64_t()> nowSeconds;
    // A problem for the user: a row of the table that cannot stand, told once.
    std::function<void(const std::string&)> tell;
    // What took effect or ended; quorlan-monitor writes it on standard error.
    std::function<void(const std::string&)> note = {};
    std::chrono::milliseconds readEvery{2000};
};

// The silences and acknowledgements of the history file, which every program on the file
// shares: made and ended here, and read again every readEvery so that those another
// program made take effect here too; fed to the planned model. Maintenance occurrences
// that take effect are kept in the file as well, for later exports and reports.
//
// Writes and reads run on the history's writer thread; each `done` comes on the loop.
class SilenceBook {
public:
    explicit SilenceBook(SilenceBookDeps deps);
    ~SilenceBook();
    SilenceBook(const SilenceBook&) = delete;
    SilenceBook& operator=(const SilenceBook&) = delete;

    using Added = std::function<void(std::int64_t id, std::string problem)>;
    using Done = std::function<void(std::string problem)>;
    // Keeps `silence` (its kind is made Silence, its id given by the file). A problem, and
    // nothing kept, for a hold that cannot stand or a reason or author that cannot be kept.
    void add(Hold silence, Added done);
    // Ends silence or acknowledgement `id` now.
    void end(std::int64_t id, Done done);
    // "I know; stop telling me": of the site's DOWN, or of its degraded state; a problem
    // when it is neither. It ends as the planned model says, within 90 days at the latest.
    void acknowledge(const SiteKey& site, std::string reason, std::string author, Done done);
    // In effect at `now`, and to begin within `horizon` seconds (maintenance included).
    std::vector<Hold> holds(std::int64_t now, std::int64_t horizon) const;
    // Told on the loop whenever what holds changed: made or ended here or elsewhere.
    void onChange(std::function<void()> heard) { changed_.push_back(std::move(heard)); }
    // Reads the table now rather than at the next round.
    void readNow();

private:
    void take(HistoryStore::SilenceRows read);
    void applyAcknowledgement(const Hold& hold, const StoredSilence& row, std::int64_t now);
    void keepMaintenance(std::int64_t now);
    void noteChanges(const std::vector<Hold>& inEffect);
    std::string problemOfText(const Hold& hold) const;

    SilenceBookDeps d_;
    std::unique_ptr<Timer> timer_;
    bool reading_ = false;
    bool readAgain_ = false;
    std::set<std::int64_t> toldBad_;          // rows refused, told once each
    std::set<std::int64_t> appliedAcks_;      // handed to the model
    std::set<std::int64_t> endedAcks_;        // written as ended by this program
    std::set<std::tuple<std::string, std::int64_t, std::string>> keptWindows_;  // name, start, scope
    std::map<std::int64_t, Hold> inEffect_;   // silences and acks in effect at the last read
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> shown_;  // id, start, end
    std::vector<std::function<void()>> changed_;
    std::shared_ptr<SilenceBook*> alive_ = std::make_shared<SilenceBook*>(this);
};

// "silence 3 of {group: South region} until 2027-01-04 08:00 by ana: router firmware".
std::string holdSummary(const Hold& hold);

}  // namespace quorlan
