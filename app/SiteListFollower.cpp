#include "app/SiteListFollower.h"

#include <map>
#include <utility>

namespace quorlan {

namespace {

using StatusAndSince = std::pair<std::string, std::string>;
using KnownStatuses = std::map<SiteKey, StatusAndSince>;

KnownStatuses statusesOf(const SiteGrid& grid) {
    KnownStatuses known;
    for (int row = grid.fixedRows(); row < grid.rowCount(); ++row)
        known.try_emplace({grid.cell(SiteGrid::Address, row), grid.cell(SiteGrid::Location, row)},
                          grid.cell(SiteGrid::Status, row), grid.cell(SiteGrid::Since, row));
    return known;
}

void restoreStatuses(SiteGrid& grid, const KnownStatuses& known) {
    for (int row = grid.fixedRows(); row < grid.rowCount(); ++row) {
        const auto it = known.find({grid.cell(SiteGrid::Address, row), grid.cell(SiteGrid::Location, row)});
        if (it == known.end()) continue;
        grid.setCell(SiteGrid::Status, row, it->second.first);
        grid.setCell(SiteGrid::Since, row, it->second.second);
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
    const bool wasRunning = !d_.cycle.stopped();
    // A packet in flight belongs to the old rows: stop() abandons it unrecorded.
    d_.cycle.stop();
    SiteListLoad loaded;
    {
        SiteGrid::Batch batch(d_.grid);  // one refresh of the view, with the statuses back
        const KnownStatuses known = statusesOf(d_.grid);
        loaded = ShowSiteList(std::move(read), d_.grid, d_.panels);
        restoreStatuses(d_.grid, known);
    }
    d_.state.currentRow = 0;
    if (wasRunning) d_.cycle.resume();
    // Said once for each way a saved list fails, not at every save of it.
    if (!loaded.noSiteReason.empty() && loaded.noSiteReason != lastNoSiteMessage_)
        d_.window.showMessage(loaded.noSiteReason, "Quorlan");
    lastNoSiteMessage_ = loaded.noSiteReason;
}

}  // namespace quorlan
