#include "runtime/Runtime.h"

#include <set>

#include "metrics/ListenAddress.h"
#include "settings/ConfigurationRead.h"
#include "settings/Settings.h"

namespace quorlan {

// The order matters: each part hears the monitor's events after those built before it.
Runtime::Runtime(RuntimeDeps deps) : d_(std::move(deps)) {
    // Once, before anything is built: every part below takes its section from this read.
    const SettingsRead read = readProgramSettings(settingsFilePath(d_.currentFolder, d_.settingsFile));

    // The history subscribes first, before start-up, so that no echo goes unrecorded and a
    // change's evidence includes the echo that made it.
    session_ = std::make_unique<MonitorSession>(MonitorSessionDeps{
        d_.loop, d_.echo, d_.net, d_.panels, d_.log, d_.window, d_.setup, d_.currentFolder, d_.settingsFile,
        d_.historyPath, d_.wallClock, d_.resolver, d_.tracer, d_.headless, &read});
    MonitorEventStream& events = session_->cycle().events();

    news_ = std::make_unique<ChangeStorms>(d_.loop);
    if (TraceScheduler* traces = session_->traces())
        news_->countNotTraced([traces] { return traces->takeNotTraced(); });
    if (d_.headless) {
        consoleAlerts_ = std::make_unique<ConsoleAlerts>(stderr);
        news_->addSink(*consoleAlerts_);
    }
    news_->holdBackWith(&session_->planned());
    news_->behindWith(&session_->behind());
    news_->rootCausesWith(&session_->rootCauses());
    events.subscribe(*news_);
    tellResolver(events);

    command_ = std::make_unique<ChangeCommandService>(
        d_.loop, events, &session_->history(),
        d_.commandReports.tellUser ? d_.commandReports : reportsOnStandardError(d_.program));
    command_->command().setCommand(read.settings.alerts.command);
    command_->command().setDegradedRuns(read.settings.alerts.degradedCommand);
    command_->command().holdBackWith(&session_->planned());
    command_->command().behindWith(&session_->behind());
    command_->command().tellTimeWith([this] { return session_->state().clockText; });

    // Fed by the same judgement of news as the notifications and the command.
    alertmanager_ = startAlertmanager(d_.loop, events, &session_->history(), &session_->rules(),
                                      read.settings.alertmanager,
                                      d_.commandReports.tellUser ? d_.commandReports.tellUser
                                                                 : reportsOnStandardError(d_.program).tellUser);
    if (alertmanager_) alertmanager_->channel().holdBackWith(&session_->planned());
    if (alertmanager_) alertmanager_->channel().behindWith(&session_->behind());
    session_->planned().onReleased([this](const std::vector<StateChange>& changes) { tellReleased(changes); });
    // Sites whose parent answered after all, and a parent's count of sites behind it: every
    // channel alike.
    session_->behind().onReleased([this](const std::vector<StateChange>& changes) { tellReleased(changes); });
    session_->rootCauses().onFound([this](const RootCause& cause) {
        if (servicesStopped_) return;
        news_->tellRootCause(cause);
        if (alertmanager_) alertmanager_->channel().rootCause(cause);
    });
    session_->rootCauses().onEnded([this](const std::string& lastHop) {
        if (alertmanager_ && !servicesStopped_) alertmanager_->channel().rootCauseEnded(lastHop);
    });
    session_->behind().onCountChanged([this](const BehindCount& count) {
        if (servicesStopped_) return;
        news_->tellBehind(count);
        if (alertmanager_) alertmanager_->channel().behindCountChanged(count);
    });
    if (alertmanager_)
        session_->onListLoaded([this](const SiteGrid& grid) {
            if (alertmanager_) alertmanager_->channel().listLoaded(sitesOf(grid));
        });

    // Before start-up, so that the list it loads is the first one the metrics hear of.
    serveMetrics();

    SilenceBookDeps book{d_.loop, session_->history().store(), session_->planned(), session_->grid(),
                         [this] {
                             return std::chrono::duration_cast<std::chrono::seconds>(
                                        session_->cycle().events().wallNow().time_since_epoch())
                                 .count();
                         },
                         [this](const std::string& text) { d_.window.showMessage(text, "Quorlan"); }};
    if (d_.headless) book.note = [this](const std::string& text) { d_.window.showMessage(text, "Quorlan"); };
    silences_ = std::make_unique<SilenceBook>(std::move(book));
}

Runtime::~Runtime() {
    close();
    session_->planned().onReleased(nullptr);
    session_->planned().onEverySecond(nullptr);
    session_->behind().onCountChanged(nullptr);
    session_->rootCauses().onFound(nullptr);
    session_->rootCauses().onEnded(nullptr);
    session_->behind().onBehindChanged(nullptr);
    // The services go before the history and the events they use.
    silences_.reset();
    metrics_.reset();
    statusBoard_.reset();
    alertmanager_.reset();
    command_.reset();
    news_.reset();
    session_.reset();
}

void Runtime::tellResolver(MonitorEventStream& events) {
    if (d_.headless) {
        const auto toStderr = [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        };
        resolverLines_ = std::make_unique<ResolverLines>(
            [toStderr](const ResolverChange& change) { toStderr(resolverLine(change)); }, toStderr);
    } else {
        // A line of the log in the status words of a change's: "Resolver DOWN: <reason>" or
        // "Resolver Up", then the clock text.
        resolverLines_ = std::make_unique<ResolverLines>(
            [this](const ResolverChange& change) {
                const std::string text = change.up ? "Resolver Up" : "Resolver DOWN: " + change.reason;
                d_.log.appendLine(text + ProgramState::LogSeparator + session_->state().clockText);
            },
            nullptr);
    }
    events.subscribe(*resolverLines_);
}

void Runtime::serveMetrics() {
    const std::string listen = d_.metricsListen.empty() ? settings().settings.metrics.listen : d_.metricsListen;
    if (listen.empty()) return;
    // Port 0 would serve on whatever port the system picks, which no scraper can know.
    if (const ListenParse parsed = parseListenAddress(listen); parsed.ok() && parsed.address.port == 0) {
        d_.window.showMessage("Cannot serve metrics on " + parsed.address.serverForm() +
                                  ": port 0 is no port a scraper can find; name one from 1 to 65535.",
                              "Quorlan");
        metricsRefused_ = true;
        return;
    }
    const MetricsPart& part = settings().settings.metrics;
    if (!part.bucketsError.empty()) d_.window.showMessage(part.bucketsError + ".", "Quorlan");
    MetricsServiceStart started =
        startMetricsService(listen, session_->cycle().events(), &session_->rules(), part.bucketsMs,
                            &session_->parents());
    if (!started.service) {
        d_.window.showMessage(started.error, "Quorlan");
        metricsRefused_ = true;
        return;
    }
    metrics_ = std::move(started.service);
    // The window serves no status page: its window shows the same.
    if (d_.headless) {
        statusBoard_ = std::make_unique<StatusBoardKeeper>(d_.loop, *session_, buildVersion(),
                                                           settings().settings.status.publicView);
        metrics_->exposition().serveStatusPage([board = statusBoard_.get()](bool json) { return board->page(json); });
    }
    if (alertmanager_) metrics_->exposition().showAlertmanager(alertmanager_->channel().figures());
    session_->onListLoaded([this](const SiteGrid& grid) {
        if (metrics_) metrics_->listLoaded(sitesOf(grid));
    });
    session_->planned().onEverySecond([this] { showSilenced(); });
    session_->behind().onBehindChanged([this] {
        if (metrics_) metrics_->exposition().behind(session_->behind().allBehind());
    });
}

void Runtime::showSilenced() {
    if (!metrics_) return;
    std::vector<std::pair<SiteKey, std::string>> held;
    const SiteGrid& grid = session_->grid();
    std::set<SiteKey> seen;  // a site listed twice is one series
    for (int row = 1; row < grid.rowCount(); ++row) {
        const SiteKey& key = grid.site(row).key;
        if (!seen.insert(key).second) continue;
        if (const auto hold = session_->planned().holdOn(key)) held.emplace_back(key, holdKindText(hold->kind));
    }
    metrics_->exposition().silenced(held);
}

// What a hold kept back until it ended goes to every channel alike, as the change would have.
void Runtime::tellReleased(std::vector<StateChange> changes) {
    if (servicesStopped_) return;
    for (StateChange& c : changes) c.clockText = session_->state().clockText;
    news_->tellReleased(changes);
    for (const StateChange& c : changes) {
        command_->command().onStateChange(c);
        if (alertmanager_) alertmanager_->channel().onStateChange(c);
    }
}

StartupReport Runtime::start() { return session_->start(); }

SiteListLoad Runtime::reload() {
    const SiteListLoad loaded = session_->reload();
    command_->command().setCommand(session_->settings().settings.alerts.command);
    command_->command().setDegradedRuns(session_->settings().settings.alerts.degradedCommand);
    return loaded;
}

std::string Runtime::settingsPath() const { return settingsFilePath(session_->state()); }

std::string Runtime::rulesPath() const { return session_->rulesLocation().path; }

void Runtime::settingsRead(const SettingsRead& read) {
    session_->applyFollowedSettings(read);
    if (!read.error.empty()) return;
    command_->command().setCommand(read.settings.alerts.command);
    command_->command().setDegradedRuns(read.settings.alerts.degradedCommand);
}

void Runtime::rulesRead(RulesRead read, ResolvedRules resolved, std::vector<SiteEntry> sites, bool now) {
    session_->prepareRules(std::move(read), std::move(resolved), std::move(sites), now);
}

void Runtime::listRead(const SiteListRead& list) {
    if (!d_.headless || !list.opened) return;
    for (const std::string& line : loadReportLines(list)) std::fprintf(stderr, "%s\n", line.c_str());
    std::fprintf(stderr, "%s\n", loadSummary(list).c_str());
    std::fflush(stderr);
}

void Runtime::stopServices() {
    if (servicesStopped_) return;
    servicesStopped_ = true;
    session_->cycle().events().unsubscribe(*news_);
    session_->cycle().events().unsubscribe(*resolverLines_);
    // The server's thread may be writing the status page: it goes first.
    metrics_.reset();
    statusBoard_.reset();
}

void Runtime::close() {
    session_->stopMonitor();
    // What fires goes to the history before it closes, for the next run to end.
    if (alertmanager_) alertmanager_->channel().keepRecordNow();
    stopServices();
    session_->close();
}

}  // namespace quorlan
