/*
 * Gathers a snapshot of the sites on the loop's thread, at construction and at each timer tick,
 * and renders the latest one for callers on other threads. Trace and state events keep each DOWN
 * site's verdict between gatherings. The day figures take a history report, so a second thread
 * builds them and leaves them in freshDays_ and freshDayNames_; a later gather() joins that thread
 * and takes them over. mutex_ guards what crosses threads: board_, daysDone_ and the fresh
 * figures. The session, paths_ and daysAt_ are used on the loop's thread alone.
 */
#include "runtime/StatusBoardKeeper.h"


#include "platform/LocalTimeText.h"
#include "reports/ReportData.h"
#include "reports/ReportFields.h"

namespace quorlan {

namespace {

std::int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

namespace {

// A site DOWN behind its parent says so; others their last failure.
std::string downEvidence(MonitorSession& session, const SiteKey& site) {
    // A non-empty text from behind() wins, so the site's own last failure is looked up only when
    // no parent explains the outage.
    if (std::string behind = session.behind().evidenceOf(site); !behind.empty()) return behind;
    return session.history().lastFailure(site);
}

}  // namespace

// daysAt_ starts 600000 - 5000 = 595000 ms in the past, so the gather() in the body starts no
// history round, while one 5 seconds later reaches the ten minutes and does.
StatusBoardKeeper::StatusBoardKeeper(EventLoop& loop, MonitorSession& session, std::string version, bool publicView)
    : loop_(loop), session_(session), version_(std::move(version)), public_(publicView), timer_(loop.createTimer()),
      // The first days a gathering or two after start-up, once the history holds this run's
      // first echoes; then every ten minutes.
      daysAt_(loop.now() - std::chrono::milliseconds(kDaysEveryMs) + std::chrono::milliseconds(kGatherMs)) {
    session_.cycle().events().subscribe(*this);
    timer_->setInterval(kGatherMs);
    timer_->setOnTimer([this] { gather(); });
    timer_->setEnabled(true);
    // Fills board_ before the constructor returns; page() dereferences it without a null check.
    gather();
}

StatusBoardKeeper::~StatusBoardKeeper() {
    session_.cycle().events().unsubscribe(*this);
    // The history thread writes members of this object, so it must have ended before they are
    // destroyed. This waits for a report still being built.
    if (daysThread_.joinable()) daysThread_.join();
}

void StatusBoardKeeper::onTrace(const TraceTaken& trace) {
    // A later trace of the same site replaces the verdict. Traces taken in other states are
    // ignored, since the board shows a path for DOWN sites alone.
    if (trace.status == SiteStatus::Down) paths_[trace.site] = trace.trace.verdict;
}

void StatusBoardKeeper::onStateChange(const StateChange& change) {
    // Without this, the next outage would show the previous one's path until a new trace came.
    if (change.newStatus != SiteStatus::Down) paths_.erase(change.site);
}

void StatusBoardKeeper::gather() {
    const auto now = loop_.now();
    // Comes before finished figures are taken over: if the last thread is done but not yet joined,
    // startDays() returns with daysAt_ unchanged, and the next gathering tries again.
    if (now - daysAt_ >= std::chrono::milliseconds(kDaysEveryMs)) startDays();
    {
        std::lock_guard lock(mutex_);
        if (daysDone_) {
            // Joining with the mutex held cannot deadlock: the thread sets daysDone_ as its last
            // step under the same lock, so once it reads true here the thread needs the lock no
            // more. The join also makes daysThread_ free for the next round.
            daysThread_.join();
            daysDone_ = false;
            days_ = std::move(freshDays_);
            dayNames_ = std::move(freshDayNames_);
        }
    }
    // Each gathering fills a new board and never alters a published one, because page() may still
    // be rendering the old one on another thread.
    auto board = std::make_shared<StatusBoard>();
    board->madeAt = localTimeText(wallMs() / 1000, "%Y-%m-%d %H:%M:%S");
    board->version = version_;
    board->dayNames = dayNames_;
    const SiteRules& rules = session_.rules();
    std::map<std::string, std::size_t> groupIndex;
    // The groups of the rules go in first, so they keep the rules' order and appear with zero
    // counts even when no site belongs to them.
    for (const std::string& g : rules.groups()) {
        groupIndex.emplace(g, board->groups.size());
        board->groups.push_back({g, 0, 0, 0, {}});
    }
    std::vector<StatusProblem> degraded;
    session_.grid().forEachSite(1, [&](int, const Site& s) {
        const SiteContext* c = rules.contextOf(s.key.address, s.key.location);
        const std::string group = c && !c->group.empty() ? c->group : kUngrouped;
        // A group the rules do not list is appended when its first site is met: after two listed
        // groups, the first ungrouped site creates index 2, and later ones find it there.
        auto [it, added] = groupIndex.try_emplace(group, board->groups.size());
        if (added) board->groups.push_back({group, 0, 0, 0, {}});
        StatusGroup& g = board->groups[it->second];
        ++g.sites;
        ++board->sites;
        const bool down = s.status == SiteStatus::Down;
        if (down) {
            ++g.down;
            ++board->down;
            const auto path = paths_.find(s.key);
            board->problems.push_back({s.key, group, true, s.since, downEvidence(session_, s.key), "",
                                       path == paths_.end() ? std::string() : path->second, ""});
        } else if (s.degraded) {
            // A site that is both DOWN and degraded counts as DOWN only, so the two counts never
            // overlap.
            ++g.degraded;
            ++board->degraded;
            degraded.push_back({s.key, group, false, s.since, session_.cycle().degradedReason(s.key), "", "", ""});
        }
    });
    // DOWN first, then degraded, each in the list's order.
    board->problems.insert(board->problems.end(), degraded.begin(), degraded.end());
    for (StatusGroup& g : board->groups)
        if (const auto d = days_.find(g.name); d != days_.end()) g.days = d->second;
    // Only the pointer swap needs the lock, so page() is not held up while the sites are walked.
    std::lock_guard lock(mutex_);
    board_ = std::move(board);
}

void StatusBoardKeeper::startDays() {
    {
        std::lock_guard lock(mutex_);
        // The thread stays joinable after its work ends, until gather() joins it; assigning a new
        // thread over a joinable one would terminate the program.
        if (daysThread_.joinable()) return;  // the last round is still at work
    }
    daysAt_ = loop_.now();
    // The groups of this moment, copied for the thread.
    auto groups = std::make_shared<std::map<SiteKey, std::string>>();
    // The session belongs to the loop's thread, so the history thread gets its own copy of each
    // site's group, and of the store's path, instead of reading them while they may change.
    session_.grid().forEachSite(1, [&](int, const Site& s) {
        const SiteContext* c = session_.rules().contextOf(s.key.address, s.key.location);
        (*groups)[s.key] = c ? c->group : std::string();
    });
    const std::string path = session_.history().store().path();
    daysThread_ = std::thread([this, groups, path] {
        ReportRequest request;
        request.nowMs = wallMs();
        const std::vector<TimeSpan> today = localDays({request.nowMs - 86'400'000, request.nowMs});
        const std::int64_t midnight = today.empty() ? request.nowMs : today.back().fromMs;
        // Goes back 90 - 1 = 89 times 24 hours from the start of the last span, so that with today
        // the period covers 90 days. Without a span, the current time stands in for midnight.
        request.period = {midnight - (kDays - 1) * 86'400'000LL, request.nowMs};
        std::map<std::string, std::vector<std::optional<double>>> days;
        std::vector<std::string> names;
        HistoryDatabase db;
        // The thread opens its own read-only connection. If that fails, the round still ends
        // normally, with empty figures that replace the earlier ones.
        if (db.openForReading(path).ok()) {
            SiteContextReads context;
            context.groupOf = [groups](const SiteKey& site) {
                const auto it = groups->find(site);
                return it == groups->end() ? std::string() : it->second;
            };
            const ReportData data = buildReport(db, request, context);
            names = reportfields::dayNames(data);
            for (const GroupReport& g : data.groups) {
                std::vector<std::optional<double>>& shares = days[g.name];
                for (const DayFigures& d : g.days) shares.push_back(d.availability());
            }
        }
        std::lock_guard lock(mutex_);
        freshDays_ = std::move(days);
        freshDayNames_ = std::move(names);
        // Set together with the results in one locked step, so gather() cannot see the flag
        // without the figures.
        daysDone_ = true;
    });
}

std::string StatusBoardKeeper::page(bool json) const {
    std::shared_ptr<const StatusBoard> board;
    {
        std::lock_guard lock(mutex_);
        // Copying the pointer keeps this board alive while it is rendered outside the lock, even
        // if gather() publishes another meanwhile.
        board = board_;
    }
    return json ? statusPageJson(*board, public_) : statusPageHtml(*board, public_);
}

}  // namespace quorlan
