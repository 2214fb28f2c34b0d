#include "app/SiteListFollower.h"

#include <algorithm>
#include <utility>

#include "sites/LoadReport.h"

namespace quorlan {

namespace {

struct KnownRow {
    std::string key;  // as the list is ordered: location + "," + address
    std::string status, since;
};

std::string keyOf(const std::string& address, const std::string& location) { return location + "," + address; }

bool before(const KnownRow& a, const KnownRow& b) { return compareSiteKeys(a.key, b.key) < 0; }

// The Status and Since of every entry of `entries` whose site the grid already shows, by
// the entry's index. Both lists come in the loader's order, so one walk pairs them.
std::vector<std::pair<std::string, std::string>> statusesCarriedOver(const SiteGrid& grid,
                                                                     const std::vector<SiteEntry>& entries) {
    std::vector<KnownRow> known;
    known.reserve(static_cast<std::size_t>(std::max(0, grid.rowCount() - grid.fixedRows())));
    for (int row = grid.fixedRows(); row < grid.rowCount(); ++row) {
        const std::string& status = grid.cell(SiteGrid::Status, row);
        if (status.empty()) continue;  // nothing known to keep
        known.push_back({keyOf(grid.cell(SiteGrid::Address, row), grid.cell(SiteGrid::Location, row)), status,
                         grid.cell(SiteGrid::Since, row)});
    }
    if (!std::is_sorted(known.begin(), known.end(), before)) std::stable_sort(known.begin(), known.end(), before);

    std::vector<std::pair<std::string, std::string>> carried(entries.size());
    auto k = known.begin();
    for (std::size_t i = 0; i < entries.size() && k != known.end(); ++i) {
        const std::string key = keyOf(entries[i].address, entries[i].location);
        while (k != known.end() && compareSiteKeys(k->key, key) < 0) ++k;
        // Equal in the list's order may still differ in letter case: that is another site.
        if (k != known.end() && k->key == key)
            carried[i] = {std::move(k->status), std::move(k->since)};
    }
    return carried;
}

// Whether the grid already shows exactly these entries, row for row.
bool showsTheseSites(const SiteGrid& grid, const std::vector<SiteEntry>& entries) {
    if (entries.empty() || grid.fixedRows() != 1 || grid.rowCount() != static_cast<int>(entries.size()) + 1)
        return false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        if (grid.cell(SiteGrid::Address, row) != entries[i].address ||
            grid.cell(SiteGrid::Location, row) != entries[i].location)
            return false;
    }
    return true;
}

// The loader puts entry i on row i + 1.
void restoreStatuses(SiteGrid& grid, std::vector<std::pair<std::string, std::string>> carried) {
    for (std::size_t i = 0; i < carried.size(); ++i) {
        if (carried[i].first.empty()) continue;
        const int row = static_cast<int>(i) + 1;
        grid.setCell(SiteGrid::Status, row, std::move(carried[i].first));
        grid.setCell(SiteGrid::Since, row, std::move(carried[i].second));
    }
}

}  // namespace

SiteListFollower::SiteListFollower(SiteListFollowerDeps deps) : d_(deps), quiet_(d_.loop.createTimer()) {
    quiet_->setInterval(QuietMs);
    quiet_->setOnTimer([this] {
        quiet_->setEnabled(false);
        reload();
    });
}

SiteListFollower::~SiteListFollower() = default;

std::string SiteListFollower::follow() {
    ++generation_;
    quiet_->setEnabled(false);
    lastNoSiteMessage_.clear();
    const std::string& path = d_.state.dataFilePath;
    if (watch_ && path == followed_) return {};
    watch_.reset();
    followed_ = path;
    if (path.empty()) return {};
    FileWatchStart started = d_.watcher.watch(path, [this] { changed(); });
    watch_ = std::move(started.watch);
    return started.error;
}

void SiteListFollower::stop() {
    ++generation_;
    quiet_->setEnabled(false);
    watch_.reset();
    followed_.clear();
}

void SiteListFollower::changed() {
    // Every change starts the second again, so an editor's several writes give one read.
    quiet_->setEnabled(false);
    quiet_->setEnabled(true);
}

void SiteListFollower::reload() {
    auto read = std::make_shared<SiteListRead>();
    std::weak_ptr<SiteListFollower*> alive = alive_;
    d_.jobs.run(
        [read, path = followed_] {
            *read = ReadSiteList(path);
            return std::string();
        },
        [alive, read, generation = generation_](const std::string&) {
            const auto self = alive.lock();
            if (self && (*self)->generation_ == generation) (*self)->show(std::move(*read));
        });
}

void SiteListFollower::show(SiteListRead read) {
    if (!read.opened) {
        // Mostly a moment between an editor's delete and its write: the list stays, and the
        // write that follows brings the next reload.
        d_.panels.setPanelToolTip(2, read.openError + "; the sites read before are still monitored");
        return;
    }
    if (showsTheseSites(d_.grid, read.entries)) {
        // A save that changed no site (a comment, a touch, an editor's second write): the
        // visits go on where they were; only the report is told again.
        d_.panels.setPanelToolTip(2, describeLoad(read.report, read.entries.size()));
        return;
    }
    const bool wasRunning = !d_.cycle.stopped();
    // A packet in flight belongs to the old rows: stop() abandons it unrecorded.
    d_.cycle.stop();
    SiteListLoad loaded;
    {
        SiteGrid::Batch batch(d_.grid);  // one refresh of the view, with the statuses back
        auto carried = statusesCarriedOver(d_.grid, read.entries);
        loaded = ShowSiteList(std::move(read), d_.grid, d_.panels);
        restoreStatuses(d_.grid, std::move(carried));
    }
    d_.state.currentRow = 0;
    if (wasRunning) d_.cycle.resume();
    // Said once for each way a saved list fails, not at every save of it.
    if (!loaded.noSiteReason.empty() && loaded.noSiteReason != lastNoSiteMessage_)
        d_.window.showMessage(loaded.noSiteReason, "Quorlan");
    lastNoSiteMessage_ = loaded.noSiteReason;
}

}  // namespace quorlan
