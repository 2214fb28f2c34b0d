#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "settings/ConfigurationRead.h"
#include "settings/FollowedConfiguration.h"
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
    // With it, the settings file and the rules file are followed too, read with the list
    // after the same second of quiet, and handed to it.
    FollowedConfiguration* configuration = nullptr;
};

// Follows the DAT file in use on disk (and, given a configuration, the settings file and
// the rules file): after a change and a second without another, they are read again away
// from the loop, the rules resolved over the list there, and the list shown. The log
// stays, and so do the Status and Since of every site that stays in the list; the cycle
// starts again at the first row. A list that did not change is left as it is: its sites
// go on where they were.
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
    // Reads everything again now, as after a change and its second of quiet (SIGHUP).
    void reloadNow();

private:
    void changed();
    void reload();
    void show(ConfigurationRead read);
    void showList(SiteListRead read);
    void watchConfiguration();

    SiteListFollowerDeps d_;
    std::unique_ptr<Timer> quiet_;
    std::unique_ptr<FileWatch> watch_;
    std::unique_ptr<FileWatch> settingsWatch_, rulesWatch_;
    std::string settingsWatched_, rulesWatched_;
    std::string followed_;
    std::uint64_t generation_ = 0;  // a read of a file no longer followed is dropped
    std::string lastNoSiteMessage_;
    std::shared_ptr<SiteListFollower*> alive_ = std::make_shared<SiteListFollower*>(this);
};

}  // namespace quorlan
