#pragma once

#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alerts/KeptDegraded.h"
#include "settings/ProgramSettings.h"
#include "app/SiteHistory.h"
#include "settings/RulesFile.h"
#include "app/Startup.h"
#include "causes/BehindNews.h"
#include "causes/RootCauses.h"
#include "causes/SiteParents.h"
#include "monitor/EchoProbe.h"
#include "monitor/MonitorCycle.h"
#include "monitor/SiteAddressBook.h"
#include "monitor/TraceScheduler.h"
#include "net/EchoPathTracer.h"
#include "net/NameResolver.h"
#include "net/EchoService.h"
#include "net/NetworkServices.h"
#include "net/PathTrace.h"
#include "paths/UsualPathScheduler.h"
#include "planned/PlannedNews.h"
#include "platform/EventLoop.h"
#include "state/WindowOps.h"
#include "sites/SiteGrid.h"
#include "sites/SiteListLoader.h"
#include "state/ProgramState.h"
#include "state/WindowTimers.h"

namespace quorlan {

struct MonitorSessionDeps {
    EventLoop& loop;
    EchoService& echo;
    NetworkServices& net;
    StatusPanels& panels;
    LogLines& log;      // a line for every state change
    WindowShell& window;  // messages and the beep
    SetupControls& setup;
    std::string currentFolder;     // where trov.ini is looked for
    std::string settingsFile = {};  // another settings file instead of that trov.ini
    std::string historyPath = {};   // the history file; "" for the one under $XDG_DATA_HOME
    const WallClock* wallClock = nullptr;  // the machine's clock when null
    // Looks the site list's names up; c-ares on `loop` when null.
    NameResolver* resolver = nullptr;
    // Traces a site going DOWN or coming Up; the session's own tracer() when null.
    PathTracer* tracer = nullptr;
    bool messagesOnStderr = false;  // the window's messages are stderr lines already
    // The settings file as the runtime read it; the session reads it itself when null.
    const SettingsRead* settings = nullptr;
};

// The monitor without its window: the state, the grid, the timers, the probe, the cycle,
// start-up and the history of every site, put together in the order the window does.
class MonitorSession {
public:
    explicit MonitorSession(MonitorSessionDeps deps);
    ~MonitorSession();
    MonitorSession(const MonitorSession&) = delete;
    MonitorSession& operator=(const MonitorSession&) = delete;

    StartupReport start();
    // The settings file as last read: before start-up, then at each reload.
    const SettingsRead& settings() const { return settings_; }
    // Reads the settings file again and loads the site list it names, as Data >
    // Monitor... loads a chosen file: the log empties and the cycle starts again.
    SiteListLoad reload();
    // Reads the rules file again and applies it to the list shown; the sites' states stay.
    // Problems are said through the window (a message when they keep the rules in force).
    RulesApplied reloadRules();
    // Where the rules file is, as the settings in use say.
    RulesFileLocation rulesLocation() const;
    // A rules file read and resolved elsewhere over `sites`: in force at the next load of
    // exactly those sites, in place of a read then; at once when `now`.
    void prepareRules(RulesRead read, ResolvedRules resolved, std::vector<SiteEntry> sites, bool now);
    // The settings file read again while the program runs: the Setup page's values, the list
    // to follow and the rest take it; a change of the monitor's settings restarts the cycle
    // (the sites keep their states). A file that cannot be read leaves everything as it was
    // and is said once. Returns whether the settings changed.
    bool applyFollowedSettings(const SettingsRead& read);
    // Tells `heard` of every list the grid takes from now on (start-up, reload, Data >
    // Monitor..., a change on disk), after the history and before the cycle's first echo
    // of it; in the order they were added.
    void onListLoaded(std::function<void(const SiteGrid&)> heard) { listLoaded_.push_back(std::move(heard)); }
    // Ends the cycle's exchanges and timer chain for good; what else writes into the reply
    // buffers (the window's Ping page) ends next, before close().
    void stopMonitor();
    // Ends every exchange, writes the history that waits and stops the timers. Only the
    // first call acts.
    void close();

    ProgramState& state() { return state_; }
    SiteGrid& grid() { return grid_; }
    WindowTimers& timers() { return timers_; }
    Startup& startup() { return *startup_; }
    MonitorCycle& cycle() { return *cycle_; }
    SiteAddressBook& addresses() { return *addresses_; }
    NameResolver& resolver() { return *resolver_; }
    SiteHistory& history() { return *history_; }
    // The rules in force: each site's group, tags, parent and settings (see SiteRules).
    SiteRules& rules() { return rules_; }
    // Each site's parent: named in the rules, else learned from its usual path.
    SiteParents& parents() { return parents_; }
    // Which changes sit behind a failed parent: every channel keeps them back.
    BehindNews& behind() { return *behind_; }
    // Many sites DOWN beyond one last answering hop, where no parent speaks for them.
    RootCauses& rootCauses() { return *rootCauses_; }
    // The traces taken when a site goes DOWN or comes Up.
    TraceScheduler* traces() { return traces_.get(); }
    // Every site's usual path, traced in the background.
    UsualPathScheduler& usualPaths() { return *usualPaths_; }
    // Tells `heard` of every usual path learned from now on, and of those the history kept
    // from earlier runs once they are read at the first list.
    void onUsualPath(std::function<void(const SiteKey&, const UsualPath&)> heard) {
        usualPathHeard_.push_back(std::move(heard));
    }
    // Traces paths on the echo service, at the monitor's rate, waiting PingTimeout a hop;
    // hops are named by the resolver.
    EchoPathTracer& tracer() { return *tracer_; }
    // Maintenance, silences and acknowledgements: which changes every channel keeps back.
    PlannedNews& planned() { return *planned_; }

private:
    // The window with its beep kept back for a change a hold keeps back.
    class HeldBeepShell : public WindowShell {
    public:
        HeldBeepShell(WindowShell& window, const PlannedNews* const& planned, const BehindNews* const& behind)
            : window_(window), planned_(planned), behind_(behind) {}
        void setActivePage(Page page) override { window_.setActivePage(page); }
        int width() const override { return window_.width(); }
        void setWidth(int width) override { window_.setWidth(width); }
        void showMessage(const std::string& text, const std::string& caption) override {
            window_.showMessage(text, caption);
        }
        void beep() override {
            if (planned_ && planned_->lastChangeKeptBack()) return;
            if (behind_ && behind_->lastChangeKeptBack()) return;
            window_.beep();
        }

    private:
        WindowShell& window_;
        const PlannedNews* const& planned_;
        const BehindNews* const& behind_;
    };
    // The rules file's maintenance windows go to the planned model with the rules they came with.
    RulesApplied takeMaintenance(const RulesRead& read, RulesApplied applied);
    // `again`: every wrong value, else only those not told at the read before.
    void tellWrongSettings(bool again);
    void listLoaded();
    void paceOnMonitor(std::function<bool()> send);
    void makeUsualPaths();
    void usualPathKnown(const SiteKey& site, const UsualPath& path);


    MonitorSessionDeps d_;
    SettingsRead settings_;
    ProgramState state_;
    SiteRules rules_{state_.settings};
    SiteParents parents_{rules_};
    std::string lastRulesMessage_;  // a broken file is told once, not at every load
    std::string lastSettingsMessage_;
    std::vector<std::string> toldWrong_;  // the wrong values of the settings as last read
    struct PreparedRules {
        RulesRead read;
        ResolvedRules resolved;
        std::vector<SiteEntry> sites;
    };
    std::optional<PreparedRules> preparedRules_;
    RulesApplied tellRules(RulesApplied applied);
    SiteGrid grid_;
    WindowTimers timers_;
    std::unique_ptr<NameResolver> ownResolver_;
    NameResolver* resolver_ = nullptr;
    std::unique_ptr<SiteAddressBook> addresses_;
    std::unique_ptr<EchoProbe> probe_;
    std::unique_ptr<PlannedNews> planned_;
    const PlannedNews* plannedView_ = nullptr;
    std::unique_ptr<BehindNews> behind_;
    const BehindNews* behindView_ = nullptr;
    HeldBeepShell heldBeep_{d_.window, plannedView_, behindView_};
    std::unique_ptr<MonitorCycle> cycle_;
    std::unique_ptr<Startup> startup_;
    std::unique_ptr<SiteHistory> history_;
    std::unique_ptr<KeptDegraded> keptDegraded_;
    std::unique_ptr<TraceScheduler> traces_;
    std::unique_ptr<RootCauses> rootCauses_;
    std::unique_ptr<EchoPathTracer> tracer_;
    std::unique_ptr<UsualPathScheduler> usualPaths_;
    std::vector<std::function<void(const SiteKey&, const UsualPath&)>> usualPathHeard_;
    std::vector<std::function<void(const SiteGrid&)>> listLoaded_;
    bool closed_ = false;
    bool keptRead_ = false;  // the history's kept states, read at the first list
};

}  // namespace quorlan
