#include "app/MonitorSession.h"

#include "app/HistorySettingsFile.h"
#include "app/Settings.h"
#include "app/SiteListCommands.h"
#include "net/CaresResolver.h"

namespace quorlan {

namespace {

std::string folderWithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

HistorySettings historySettingsFor(const MonitorSessionDeps& d) {
    ProgramState where;
    where.programFolder = folderWithSlash(d.currentFolder);
    where.settingsFile = d.settingsFile;
    HistorySettings settings = ReadHistorySettings(where);
    if (!d.historyPath.empty()) settings.path = d.historyPath;
    settings.windowShown = !d.messagesOnStderr;
    return settings;
}

}  // namespace

MonitorSession::MonitorSession(MonitorSessionDeps deps) : d_(std::move(deps)), timers_(d_.loop) {
    state_.settingsFile = d_.settingsFile;
    // As start-up sets it, so that the settings file can be read before start-up.
    state_.programFolder = folderWithSlash(d_.currentFolder);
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
        MonitorDeps{state_, grid_, timers_, d_.panels, d_.log, d_.window, *probe_, d_.loop, nullptr, addresses_.get()});
    addresses_->setEvents(&cycle_->events());
    startup_ = std::make_unique<Startup>(StartupDeps{state_, grid_, timers_, d_.panels, d_.window, d_.setup, d_.net,
                                                     d_.echo, d_.currentFolder, d_.wallClock,
                                                     [this] { cycle_->resume(); }});
    // Before start-up, so that no echo goes unrecorded.
    history_ = std::make_unique<SiteHistory>(SiteHistoryDeps{d_.loop, d_.window, cycle_->events(), historySettingsFor(d_)});
}

MonitorSession::~MonitorSession() {
    close();
    history_.reset();
    startup_.reset();
    cycle_.reset();
    probe_.reset();
    addresses_.reset();
}

StartupReport MonitorSession::start() {
    StartupReport report = startup_->start();
    listLoaded();
    return report;
}

SiteListLoad MonitorSession::reload() {
    cycle_->stop();
    if (const std::string problem = ReadSettings(state_, d_.setup); !problem.empty())
        d_.window.showMessage("The settings stay as they were: " + problem + ".", "Quorlan");
    applyTimerIntervals(state_.settings, timers_);
    const SiteListLoad loaded =
        switchSiteList({state_, grid_, d_.panels, d_.log, *cycle_, d_.window}, state_.dataFilePath);
    listLoaded();
    return loaded;
}

void MonitorSession::listLoaded() {
    history_->listLoaded(grid_);
    if (listLoaded_) listLoaded_(grid_);
}

void MonitorSession::stopMonitor() { cycle_->shutdown(); }

void MonitorSession::close() {
    if (closed_) return;
    closed_ = true;
    // Exchanges in flight write into the reply buffers: they go first.
    cycle_->shutdown();
    history_->close();
    startup_->close();
    for (auto* t : {&timers_.clockTimer, &timers_.siteTimer, &timers_.packetTimer, &timers_.pingTimer})
        (*t)->setEnabled(false);
}

}  // namespace quorlan
