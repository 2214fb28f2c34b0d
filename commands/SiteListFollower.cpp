#include "commands/SiteListFollower.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "sites/LoadReport.h"

namespace quorlan {

namespace {

// A row the grid shows, by reference: the grid is not touched until the pairing is done.
struct KnownRow {
    const std::string* address;
    const std::string* location;
    SiteStatus status;
    const std::string* since;
};

// The text the list is ordered by, location + "," + address, built in `buffer` so that a
// pass over a long list allocates nothing per row.
std::string_view keyIn(std::string& buffer, const std::string& address, const std::string& location) {
    buffer.assign(location);
    buffer += ',';
    buffer += address;
    return buffer;
}

// The Status and Since of every entry of `entries` whose site the grid already shows, by
// the entry's index. Both lists come in the loader's order, so one walk pairs them.
std::vector<KeptStatus> statusesCarriedOver(const SiteGrid& grid, const std::vector<SiteEntry>& entries) {
    std::vector<KnownRow> known;
    grid.forEachSite(grid.fixedRows(), [&known](int, const Site& s) {
        if (s.status == SiteStatus::NotVisited) return;  // nothing known to keep
        known.push_back({&s.key.address, &s.key.location, s.status, &s.since});
    });
    std::string left, right;
    const auto before = [&](const KnownRow& a, const KnownRow& b) {
        return compareSiteKeys(keyIn(left, *a.address, *a.location), keyIn(right, *b.address, *b.location)) < 0;
    };
    if (!std::is_sorted(known.begin(), known.end(), before)) std::stable_sort(known.begin(), known.end(), before);

    std::vector<KeptStatus> carried(entries.size());
    auto k = known.begin();
    for (std::size_t i = 0; i < entries.size() && k != known.end(); ++i) {
        const std::string_view key = keyIn(right, entries[i].address, entries[i].location);
        int order = -1;
        while (k != known.end() && (order = compareSiteKeys(keyIn(left, *k->address, *k->location), key)) < 0) ++k;
        // Equal in the list's order may still differ in letter case: that is another site.
        if (k != known.end() && order == 0 && *k->address == entries[i].address && *k->location == entries[i].location)
            carried[i] = {k->status, *k->since};
    }
    return carried;
}

// Whether the grid already shows exactly these entries, row for row.
bool showsTheseSites(const SiteGrid& grid, const std::vector<SiteEntry>& entries) {
    if (entries.empty() || grid.fixedRows() != 1 || grid.rowCount() != static_cast<int>(entries.size()) + 1)
        return false;
    bool same = true;
    grid.forEachRow(1, [&](int row, const SiteGrid::RowTexts& t) {
        const SiteEntry& e = entries[static_cast<std::size_t>(row - 1)];
        same = same && *t[SiteGrid::Address] == e.address && *t[SiteGrid::Location] == e.location;
    });
    return same;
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
    watchConfiguration();
    const std::string& path = d_.state.dataFilePath;
    if (watch_ && path == followed_) return {};
    watch_.reset();
    followed_ = path;
    if (path.empty()) return {};
    FileWatchStart started = d_.watcher.watch(path, [this] { changed(); });
    watch_ = std::move(started.watch);
    return started.error;
}

// The settings file and the rules file, each watched while its name stays; a file that
// cannot be watched (a folder that is not there) is read anyway at the list's changes.
void SiteListFollower::watchConfiguration() {
    if (!d_.configuration) return;
    const auto keep = [this](const std::string& path, std::string& watched, std::unique_ptr<FileWatch>& watch) {
        if (watch && path == watched) return;
        watch.reset();
        watched = path;
        if (!path.empty()) watch = d_.watcher.watch(path, [this] { changed(); }).watch;
    };
    keep(d_.configuration->settingsPath(), settingsWatched_, settingsWatch_);
    keep(d_.configuration->rulesPath(), rulesWatched_, rulesWatch_);
}

void SiteListFollower::stop() {
    ++generation_;
    quiet_->setEnabled(false);
    watch_.reset();
    settingsWatch_.reset();
    rulesWatch_.reset();
    settingsWatched_.clear();
    rulesWatched_.clear();
    followed_.clear();
}

void SiteListFollower::reloadNow() {
    quiet_->setEnabled(false);
    reload();
}

void SiteListFollower::changed() {
    // Every change starts the second again, so an editor's several writes give one read.
    quiet_->setEnabled(false);
    quiet_->setEnabled(true);
}

void SiteListFollower::reload() {
    auto read = std::make_shared<ConfigurationRead>();
    std::weak_ptr<SiteListFollower*> alive = alive_;
    const std::string settingsPath = d_.configuration ? d_.configuration->settingsPath() : std::string();
    d_.jobs.run(
        [read, path = followed_, settingsPath] {
            if (settingsPath.empty())
                read->list = ReadSiteList(path);
            else
                *read = readConfiguration(settingsPath, path);
            return std::string();
        },
        [alive, read, generation = generation_](const std::string&) {
            const auto self = alive.lock();
            if (self && (*self)->generation_ == generation) (*self)->show(std::move(*read));
        });
}

void SiteListFollower::show(ConfigurationRead read) {
    if (!d_.configuration) return showList(std::move(read.list));
    d_.configuration->settingsRead(read.settings);
    d_.configuration->listRead(read.list);
    const bool listStays = !read.list.opened || showsTheseSites(d_.grid, read.list.entries);
    // The rules went with the list they were resolved over; a list that did not open
    // leaves the one shown, and the rules are resolved over that.
    std::vector<SiteEntry> sites = read.list.opened ? read.list.entries : listedSites(d_.grid);
    if (!read.list.opened && read.rules.present && !read.rules.parse.hasErrors())
        read.resolved = resolveRules(read.rules.parse.document, sites);
    d_.configuration->rulesRead(std::move(read.rules), std::move(read.resolved), std::move(sites), listStays);
    showList(std::move(read.list));
    // The settings may name another list, and the rules file may have moved.
    if (followed_ != d_.state.dataFilePath) {
        const std::string unfollowed = follow();
        if (!unfollowed.empty()) d_.panels.setPanelToolTip(2, unfollowed);
    } else {
        watchConfiguration();
    }
}

void SiteListFollower::showList(SiteListRead read) {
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
        SiteGrid::Batch batch(d_.grid);  // one refresh of the view
        std::vector<KeptStatus> kept = statusesCarriedOver(d_.grid, read.entries);
        loaded = ShowSiteList(std::move(read), d_.grid, d_.panels, std::move(kept));
    }
    d_.state.currentRow = 0;
    if (wasRunning) d_.cycle.resume();
    // Said once for each way a saved list fails, not at every save of it.
    if (!loaded.noSiteReason.empty() && loaded.noSiteReason != lastNoSiteMessage_)
        d_.window.showMessage(loaded.noSiteReason, "Quorlan");
    lastNoSiteMessage_ = loaded.noSiteReason;
}

}  // namespace quorlan
