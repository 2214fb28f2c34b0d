#include "app/MonitorSession.h"

#include "alerts/ChangeNews.h"
#include "history/KeptState.h"

#include <algorithm>
#include <utility>
#include <cstdlib>

#include "settings/HistorySettingsFile.h"
#include "settings/Settings.h"
#include "commands/SiteListCommands.h"
#include "net/CaresResolver.h"

namespace quorlan {

namespace {

std::string folderWithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

HistorySettings historySettingsFor(const MonitorSessionDeps& d, const SettingsRead& read) {
    HistorySettings settings = historySettingsOf(
        read.settings.history, d.historyPath.empty() ? defaultHistoryPath(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"))
                                                     : d.historyPath);
    settings.windowShown = !d.messagesOnStderr;
    return settings;
}

}  // namespace

MonitorSession::MonitorSession(MonitorSessionDeps deps) : d_(std::move(deps)), timers_(d_.loop) {
    state_.settingsFile = d_.settingsFile;
    // As start-up sets it, so that the settings file can be read before start-up.
    state_.programFolder = folderWithSlash(d_.currentFolder);
    settings_ = d_.settings ? *d_.settings : readProgramSettings(settingsFilePath(state_));
    if (d_.resolver) {
        resolver_ = d_.resolver;
    } else {
        ownResolver_ = std::make_unique<CaresResolver>(d_.loop);
        resolver_ = ownResolver_.get();
    }
    addresses_ = std::make_unique<SiteAddressBook>(*resolver_, d_.loop,
                                                   [this] { return state_.settings.addressFamily; });
    probe_ = std::make_unique<EchoProbe>(d_.echo, state_);
    probe_->useAddressBook(addresses_.get());
    cycle_ = std::make_unique<MonitorCycle>(
        MonitorDeps{state_, grid_, timers_, d_.panels, d_.log, heldBeep_, *probe_, d_.loop, nullptr, addresses_.get(),
                    &rules_});
    addresses_->setEvents(&cycle_->events());
    // The first to hear each change: every channel after it asks what it decided.
    planned_ = std::make_unique<PlannedNews>(PlannedNewsDeps{
        d_.loop, rules_,
        [this] {
            return std::chrono::duration_cast<std::chrono::seconds>(cycle_->events().wallNow().time_since_epoch())
                .count();
        },
        settings_.settings.alerts.ackEnds});
    plannedView_ = planned_.get();
    cycle_->events().subscribe(*planned_);
    // Right after the planned work: the second judgement every channel asks.
    behind_ = std::make_unique<BehindNews>(BehindNewsDeps{
        d_.loop, parents_, [this](const SiteKey& site) {
            return static_cast<int>(settingsFor(&rules_, state_.settings, site.address, site.location).downAfter);
        }});
    behindView_ = behind_.get();
    cycle_->events().subscribe(*behind_);
    startup_ = std::make_unique<Startup>(StartupDeps{state_, grid_, timers_, d_.panels, d_.window, d_.setup, d_.net,
                                                     d_.echo, d_.currentFolder, d_.wallClock,
                                                     [this] { cycle_->resume(); }, &settings_,
                                                     d_.messagesOnStderr});
    tracer_ = std::make_unique<EchoPathTracer>(EchoPathTracer::Deps{
        d_.loop, d_.echo, [this](std::function<bool()> send) { paceOnMonitor(std::move(send)); },
        // A hop gets a second at least: with no wait at all every hop would read as silent.
        [this] { return static_cast<std::uint32_t>(std::max<int>(state_.settings.pingTimeout, 1)) * 1000; },
        resolver_});
    // Before start-up, so that no echo goes unrecorded.
    history_ = std::make_unique<SiteHistory>(SiteHistoryDeps{d_.loop, d_.window, cycle_->events(), historySettingsFor(d_, settings_)});
    // News that a hold kept back was never told: the next run tells it, unless it is held still.
    history_->store().judgeHeldBackWith([planned = planned_.get()](const StateChange& change) {
        return isNews(change) && planned->heldBack(change);
    });
    keptDegraded_ = std::make_unique<KeptDegraded>(
        [this](std::string record) { history_->store().keepText(DegradedKey, std::move(record)); }, planned_.get());
    cycle_->events().subscribe(*keptDegraded_);
    // After the history, so that a change is stored before its trace can follow it.
    traces_ = std::make_unique<TraceScheduler>(d_.loop, d_.tracer ? *d_.tracer : *tracer_, cycle_->events());
    cycle_->events().subscribe(*traces_);
    traces_->leaveOut([this](const StateChange& change) { return behind_->heldBack(change); });
    // After the traces: it reads the DOWN traces they publish.
    rootCauses_ = std::make_unique<RootCauses>(parents_, behind_.get());
    cycle_->events().subscribe(*rootCauses_);
    rootCauses_->onJoined([this](const SiteKey& site, WallTime downAt, const std::string& lastHop) {
        history_->store().noteOutageCause(site, downAt, {"root cause", lastHop});
    });
    // The outage in the history says what it was behind.
    behind_->onJoined([this](const StateChange& down, const SiteKey& parent) {
        history_->store().noteOutageCause(down.site, down.at.wall, {"behind", parent.address});
    });
    behind_->onReleased([this](const std::vector<StateChange>& changes) {
        for (const StateChange& change : changes) traces_->traceHeld(change);
    });
    makeUsualPaths();
    // Every list the grid takes, however it came.
    grid_.setListLoaded([this] { listLoaded(); });
}

MonitorSession::~MonitorSession() {
    grid_.setListLoaded(nullptr);
    close();
    usualPaths_.reset();
    rootCauses_.reset();
    traces_.reset();
    tracer_.reset();
    behindView_ = nullptr;
    keptDegraded_.reset();
    history_.reset();
    startup_.reset();
    cycle_.reset();
    probe_.reset();
    addresses_.reset();
}

void MonitorSession::paceOnMonitor(std::function<bool()> send) {
    // The lanes set the rate when they start; with Sites at Once 1 they never do.
    EchoPacer& pacer = cycle_->pacer();
    const auto rate = static_cast<std::uint32_t>(std::max<std::int32_t>(1, state_.settings.echoesPerSecond));
    if (pacer.rate() != std::min(rate, EchoPacer::MaxRate)) pacer.setRate(rate);
    pacer.requestKept(std::move(send));
}

// Background traces of every site, through the session's tracer (its limits a hop hold for
// them too), each probe first let go by the share of the rate and then by the monitor's pacer.
void MonitorSession::makeUsualPaths() {
    usualPaths_ = std::make_unique<UsualPathScheduler>(UsualPathSchedulerDeps{
        d_.loop, d_.tracer ? *d_.tracer : *tracer_, [this] { return settings_.settings.paths; },
        [this] { return static_cast<int>(state_.settings.echoesPerSecond); },
        [this](std::function<bool()> send) { paceOnMonitor(std::move(send)); },
        [this](const SiteKey& site) { return traces_->addressOf(site); }, [this] { return cycle_->events().wallNow(); },
        [this](const SiteKey& site, const UsualPath& path) {
            history_->store().keepUsualPath(site, path.atSeconds, path.trace);
            usualPathKnown(site, path);
        }});
    cycle_->events().subscribe(*usualPaths_);
    traces_->setUsualRouters([this](const SiteKey& site) {
        const UsualPath* path = usualPaths_->pathOf(site);
        return path ? routersOf(path->trace) : std::vector<std::string>{};
    });
}

void MonitorSession::usualPathKnown(const SiteKey& site, const UsualPath& path) {
    parents_.setUsualPath(site, routersOf(path.trace), path.atSeconds);
    for (const auto& heard : usualPathHeard_) heard(site, path);
}

StartupReport MonitorSession::start() {
    StartupReport report = startup_->start();
    if (settings_.error.empty()) toldWrong_ = settings_.settings.wrong;  // start-up told them
    return report;
}

// A wrong value is told when it is read at start-up, at Data > Monitor... and when it is new
// in a file read again; a read that a change of the list or the rules brought says nothing
// of values already told.
void MonitorSession::tellWrongSettings(bool again) {
    const std::vector<std::string>& wrong = settings_.settings.wrong;
    for (const std::string& line : wrong)
        if (again || std::find(toldWrong_.begin(), toldWrong_.end(), line) == toldWrong_.end())
            d_.window.showMessage(settingsFilePath(state_) + ": " + line + ".", "Quorlan");
    toldWrong_ = wrong;
}

SiteListLoad MonitorSession::reload() {
    cycle_->stop();
    settings_ = readProgramSettings(settingsFilePath(state_));
    if (const std::string problem = applyMonitorSettings(settings_, state_, d_.setup); !problem.empty())
        d_.window.showMessage("The settings stay as they were: " + problem + ".", "Quorlan");
    else
        tellWrongSettings(true);
    applyTimerIntervals(state_.settings, timers_);
    const SiteListLoad loaded =
        switchSiteList({state_, grid_, d_.panels, d_.log, *cycle_, d_.window}, state_.dataFilePath);
    return loaded;
}

RulesFileLocation MonitorSession::rulesLocation() const {
    return rulesFileLocation(settingsFilePath(state_), settings_.settings.rulesFile);
}

RulesApplied MonitorSession::tellRules(RulesApplied applied) {
    // The list's panel carries it at every read, until a read is good again.
    d_.panels.setPanelWarning(2, applied.message);
    if (!applied.message.empty() && applied.message != lastRulesMessage_)
        d_.window.showMessage(applied.message, "Quorlan");
    lastRulesMessage_ = applied.message;
    return applied;
}

RulesApplied MonitorSession::takeMaintenance(const RulesRead& read, RulesApplied applied) {
    if (applied.put)
        planned_->model().setMaintenance(read.present ? read.parse.document.maintenance : std::vector<MaintenanceRule>{});
    return applied;
}

RulesApplied MonitorSession::reloadRules() {
    const RulesRead read = readRulesFile(rulesLocation());
    return tellRules(takeMaintenance(read, applyRules(read, listedSites(grid_), rules_)));
}

void MonitorSession::prepareRules(RulesRead read, ResolvedRules resolved, std::vector<SiteEntry> sites, bool now) {
    preparedRules_ = PreparedRules{std::move(read), std::move(resolved), std::move(sites)};
    if (!now) return;
    PreparedRules prepared = std::move(*preparedRules_);
    preparedRules_.reset();
    tellRules(takeMaintenance(prepared.read, applyResolvedRules(prepared.read, std::move(prepared.resolved), rules_)));
}

namespace {

bool sameMonitorSettings(const MonitorSettings& a, const MonitorSettings& b) {
    for (const SettingRow& row : kSettingRows)
        if (a.*row.field != b.*row.field) return false;
    return a.addressFamily == b.addressFamily;
}

}  // namespace

bool MonitorSession::applyFollowedSettings(const SettingsRead& read) {
    if (!read.error.empty()) {
        const std::string message = "The settings stay as they were: " + read.error + ".";
        if (message != lastSettingsMessage_) d_.window.showMessage(message, "Quorlan");
        lastSettingsMessage_ = message;
        return false;
    }
    lastSettingsMessage_.clear();
    const MonitorSettings before = state_.settings;
    settings_ = read;
    applyMonitorSettings(settings_, state_, d_.setup);
    tellWrongSettings(false);
    if (sameMonitorSettings(before, state_.settings)) return false;
    applyTimerIntervals(state_.settings, timers_);
    // The lanes and the timers take the new values from the next visit on; the grid keeps
    // every site's state, the recorder its counts.
    if (!cycle_->stopped()) {
        cycle_->stop();
        cycle_->resume();
    }
    return true;
}

// The first list's sites go on from what the history kept of them, before their first
// visit; later lists go on from what this run knows.
void MonitorSession::listLoaded() {
    // Before the history and the metrics hear of the list, so that they see its context.
    const std::vector<SiteEntry> sites = listedSites(grid_);
    if (preparedRules_ && preparedRules_->sites == sites) {
        PreparedRules prepared = std::move(*preparedRules_);
        preparedRules_.reset();
        tellRules(takeMaintenance(prepared.read, applyResolvedRules(prepared.read, std::move(prepared.resolved), rules_)));
    } else {
        preparedRules_.reset();
        reloadRules();
    }
    parents_.setSites(sitesOf(grid_));
    history_->listLoaded(grid_);
    traces_->keepOnly(sitesOf(grid_));
    usualPaths_->keepOnly(sitesOf(grid_));
    if (!keptRead_) {
        keptRead_ = true;
        const std::map<SiteKey, KeptSiteState> kept = history_->readKeptStates();
        keptDegraded_->takeKeptStates(kept);
        cycle_->takeKeptStates(kept);
        // The paths of earlier runs stand until this run's traces replace them. The store
        // answers on the loop, never after it is closed, which comes before this goes.
        history_->store().queryUsualPaths([this](std::vector<StoredUsualPath> stored) {
            for (StoredUsualPath& path : stored) {
                if (usualPaths_->pathOf(path.site)) continue;
                UsualPath usual{path.atSeconds, std::move(path.trace)};
                usualPaths_->restore(path.site, usual);
                usualPathKnown(path.site, usual);
            }
        });
    }
    for (const auto& heard : listLoaded_) heard(grid_);
}

void MonitorSession::stopMonitor() { cycle_->shutdown(); }

void MonitorSession::close() {
    if (closed_) return;
    closed_ = true;
    // Exchanges in flight write into the reply buffers: they go first.
    cycle_->shutdown();
    // A trace ending after this would find the history closed.
    if (traces_) {
        cycle_->events().unsubscribe(*traces_);
        traces_->stop();
    }
    cycle_->events().unsubscribe(*keptDegraded_);
    if (usualPaths_) {
        cycle_->events().unsubscribe(*usualPaths_);
        usualPaths_->stop();
    }
    history_->close();
    startup_->close();
    for (auto* t : {&timers_.clockTimer, &timers_.siteTimer, &timers_.packetTimer, &timers_.pingTimer})
        (*t)->setEnabled(false);
}

}  // namespace quorlan
