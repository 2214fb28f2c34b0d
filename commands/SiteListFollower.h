#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "monitor/MonitorCycle.h"
#include "platform/BlockingJobs.h"
#include "platform/EventLoop.h"
#include "platform/FileWatcher.h"
#include "state/WindowOps.h"
#include "sites/SiteGrid.h"
#include "sites/SiteListLoader.h"
#include "state/ProgramState.h"

namespace quorlan {

struct SiteListFollowerDeps {
    ProgramState& state;
    SiteGrid& grid;
    StatusPanels& panels;
    MonitorCycle& cycle;
    EventLoop& loop;
    FileWatcher& watcher;
    BlockingJobs& jobs;   // the file is read here
    WindowShell& window;  // a saved list that gives no site is said here
};

// Follows the DAT file in use on disk: after a change and a second without another, the
// list is read again and shown. The log stays, and so do the Status and Since of every
// site that stays in the list; the cycle starts again at the first row.
class SiteListFollower {
public:
    static constexpr std::uint32_t QuietMs = 1000;

    explicit SiteListFollower(SiteListFollowerDeps deps);
    ~SiteListFollower();

    // Follows the state's DAT file from now on; a change still pending of the file followed
    // before is dropped. Call after each load of a list. Returns why the file cannot be
    // followed, or "".
    std::string follow();
    // Follows nothing any more; for closing.
    void stop();

private:
    void changed();
    void reload();
    void show(SiteListRead read);

    SiteListFollowerDeps d_;
    std::unique_ptr<Timer> quiet_;
    std::unique_ptr<FileWatch> watch_;
    std::string followed_;
    std::uint64_t generation_ = 0;  // a read of a file no longer followed is dropped
    std::string lastNoSiteMessage_;
    std::shared_ptr<SiteListFollower*> alive_ = std::make_shared<SiteListFollower*>(this);
};

}  // namespace quorlan
