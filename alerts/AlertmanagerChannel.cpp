/*
 * Turns monitor events into a set of firing alerts and copies each change of that set into one
 * outbox per Alertmanager URL. An alert enters the set when its event is news and leaves it when
 * its cause ends, at which point its stored copy is posted with an end time. One timer queues the
 * whole set again at a fixed interval, and another gathers changes into a single write of the
 * record. The record carries the set, with ends still to be delivered, into the next run, where
 * restoring it reconciles the old alerts with what has been seen since the start.
 */
#include "alerts/AlertmanagerChannel.h"

#include "alerts/BehindText.h"

#include <numeric>

#include "alerts/ChangeNews.h"
#include "alerts/ChangeStorms.h"
#include "alerts/TraceText.h"
#include "state/ProgramState.h"

namespace quorlan {

namespace {

constexpr const char* SiteDown = "QuorlanSiteDown";
constexpr const char* RootCauseAlert = "QuorlanRootCause";
constexpr const char* SiteDegraded = "QuorlanSiteDegraded";

// The base URL a POST URL was made from, for the metrics' label and the messages.
std::string baseOf(const std::string& postUrl) {
    // The suffix is cut by length without being compared, so the URL must end with this path, as
    // those from alertmanagerPostUrls do.
    static const std::string path = "/api/v2/alerts";
    return postUrl.substr(0, postUrl.size() - path.size());
}

}  // namespace

// An outbox reports by its index, and that index also selects its entry in the figures and in
// toldAway_. Both are therefore sized before the first outbox exists, and the URL order must stay
// the same in all of them.
AlertmanagerChannel::AlertmanagerChannel(AlertmanagerDeps deps) : d_(std::move(deps)) {
    const std::vector<std::string>& postUrls = d_.postUrls;
    std::vector<std::string> bases;
    for (const std::string& u : postUrls) bases.push_back(baseOf(u));
    figures_ = std::make_shared<AlertmanagerFigures>(bases);
    toldAway_.assign(postUrls.size(), false);
    for (std::size_t i = 0; i < postUrls.size(); ++i) {
        OutboxReports reports{[this, i](bool up, const std::string& why) { reached(i, up, why); },
                              [this](std::size_t n) { dropped(n); }};
        outboxes_.push_back(std::make_unique<AlertmanagerOutbox>(d_.loop, d_.poster, postUrls[i], d_.vantage,
                                                                 d_.wallNow, std::move(reports), d_.rules));
    }
    repostTimer_ = d_.loop.createTimer();
    repostTimer_->setInterval(static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(AmRepostEvery).count()));
    repostTimer_->setOnTimer([this] { repost(); });
    repostTimer_->setEnabled(true);
    recordTimer_ = d_.loop.createTimer();
    recordTimer_->setInterval(1000);
    // Switches itself off on firing, so each write needs a new change to start the timer again.
    recordTimer_->setOnTimer([this] {
        recordTimer_->setEnabled(false);
        keepRecordNow();
    });
    // An empty post at the start shows whether each URL answers before any alert fires.
    for (auto& o : outboxes_) o->ping();
}

// Writes a change still waiting for the timer. The members are alive while this body runs, so the
// outboxes can still be asked for their ends; the record itself must outlive the channel.
AlertmanagerChannel::~AlertmanagerChannel() { keepRecordNow(); }

std::size_t AlertmanagerChannel::waiting() const {
    return std::accumulate(outboxes_.begin(), outboxes_.end(), std::size_t{0},
                           [](std::size_t n, const auto& o) { return n + o->waiting(); });
}

// Results may have arrived before the record did, so downNow_ decides each case. A site not seen
// yet keeps its alert firing and waits in restoredDown_; one already DOWN takes over the old
// alert; one already Up has it ended. Alerts of other names, root causes included, end now and
// fire again if their cause is still there.
void AlertmanagerChannel::restore(const std::vector<AmAlert>& firing) {
    const WallTime now = d_.wallNow();
    for (const AmAlert& a : firing) {
        if (a.endsAt) {
            queueEverywhere(a);
            continue;
        }
        const auto seen = downNow_.find(a.site);
        if (a.name == SiteDown && seen == downNow_.end()) {
            firing_[keyOf(a)] = a;
            restoredDown_.insert(a.site);
            queueEverywhere(a);
        } else if (a.name == SiteDown && seen->second) {
            // Told DOWN again before the record came: the earlier outage goes on.
            AmAlert& now = firing_[keyOf(a)];
            // The record's copy brings back the earlier start and the labels the alert was first
            // posted with. A path already traced in this run is newer than the recorded one, so it
            // survives the assignment.
            const std::string path = now.path;
            now = a;
            if (!path.empty()) now.path = path;
            queueEverywhere(now);
        } else {
            AmAlert ended = a;
            ended.endsAt = now;
            queueEverywhere(ended);
        }
    }
    keepRecord();
}

void AlertmanagerChannel::listLoaded(const std::vector<SiteKey>& sites) {
    const std::set<SiteKey> listed(sites.begin(), sites.end());
    // Keys are gathered first because end() erases from firing_, which would invalidate the
    // iterator of the loop. Root causes are passed over: their address is a hop, which need not be
    // a listed site.
    std::vector<AmAlertKey> gone;
    for (const auto& [key, a] : firing_)
        if (!listed.count(key.site) && key.name != RootCauseAlert) gone.push_back(key);
    const WallTime now = d_.wallNow();
    for (const AmAlertKey& key : gone) end(key, now);
    // The per-site maps are pruned too, so that a site removed and later added again does not
    // start with an old status or failure time.
    std::erase_if(restoredDown_, [&](const SiteKey& s) { return !listed.count(s); });
    std::erase_if(failingSince_, [&](const auto& entry) { return !listed.count(entry.first); });
    std::erase_if(downNow_, [&](const auto& entry) { return !listed.count(entry.first); });
}

void AlertmanagerChannel::onSample(const ProbeSample& sample) {
    // A good sample ends the failing run. A failed one inserts just when no time is stored, so the
    // run keeps the time of its first failure.
    if (sample.valid)
        failingSince_.erase(sample.site);
    else
        failingSince_.try_emplace(sample.site, sample.at.wall);
}

void AlertmanagerChannel::onStateChange(const StateChange& change) {
    const AmAlertKey down{SiteDown, change.site};
    // Erased on whatever status comes first, since that result settles the restored alert: Up ends
    // it below, and DOWN leaves it in firing_ as an ordinary alert.
    const bool wasRestored = restoredDown_.erase(change.site) > 0;
    downNow_[change.site] = change.newStatus != SiteStatus::Up;
    if (change.newStatus == SiteStatus::Up) {
        // A restored alert ends at its site's first Up, which is no news of its own.
        if (isNews(change) || wasRestored) end(down, change.at.wall);
        return;
    }
    // The planned and behind filters apply to firing alone. The test for Up above leaves them out,
    // so an alert that fired before a silence began can still end during it.
    if (!isNews(change, planned_, behind_)) return;
    if (firing_.count(down)) return;  // restored and still DOWN: the same alert goes on
    AmAlert a = alertOf(SiteDown, change.site);
    a.summary = placeOf(change.site) + " is " + statusText(change.newStatus);
    if (d_.evidence) a.evidence = d_.evidence(change.site);
    // With failures at 12:00:00, 12:00:05 and 12:00:10 and the change told at the last, the alert
    // starts at 12:00:00. Without a stored failure the time of the change is used.
    const auto since = failingSince_.find(change.site);
    a.startsAt = since != failingSince_.end() ? since->second : change.at.wall;
    if (behind_)
        if (const std::size_t n = behind_->countOf(change.site).behind.size(); n > 0) a.behind = std::to_string(n);
    fire(std::move(a));
}

void AlertmanagerChannel::rootCause(const RootCause& cause) {
    AmAlert a;
    a.name = RootCauseAlert;
    a.site = {cause.lastHop, ""};
    a.summary = rootCauseText(cause);
    a.behind = std::to_string(cause.sites.size());
    const auto it = firing_.find(keyOf(a));
    // The start is carried over before the comparison; with a fresh time an unchanged cause would
    // never compare equal and would be posted again on every call.
    a.startsAt = it != firing_.end() ? it->second.startsAt : d_.wallNow();
    if (it != firing_.end() && it->second == a) return;
    fire(std::move(a));
}

void AlertmanagerChannel::rootCauseEnded(const std::string& lastHop) {
    end({RootCauseAlert, {lastHop, ""}}, d_.wallNow());
}

void AlertmanagerChannel::behindCountChanged(const BehindCount& count) {
    if (count.status != SiteStatus::Down) return;
    const auto it = firing_.find({SiteDown, count.parent});
    if (it == firing_.end()) return;
    // Zero becomes an empty text, which drops the annotation rather than showing "0", and matches
    // how a new alert without sites behind it is stored.
    const std::string n = count.behind.empty() ? std::string() : std::to_string(count.behind.size());
    if (it->second.behind == n) return;
    it->second.behind = n;
    queueEverywhere(it->second);
    keepRecord();
}

void AlertmanagerChannel::onDegradedChange(const DegradedChange& change) {
    const AmAlertKey key{SiteDegraded, change.site};
    if (!change.degraded) {
        end(key, change.at.wall);
        return;
    }
    // A site held back now fires nothing, and nothing is kept for later: it takes another degraded
    // event after the hold to fire. A repeated event leaves the alert with its first reason and
    // start.
    if (firing_.count(key) || (planned_ && planned_->heldNow(change.site))) return;
    AmAlert a = alertOf(SiteDegraded, change.site);
    a.summary = placeOf(change.site) + " is degraded";
    a.evidence = change.reason;
    a.startsAt = change.at.wall;
    fire(std::move(a));
}

void AlertmanagerChannel::onTrace(const TraceTaken& trace) {
    if (trace.status == SiteStatus::Up) return;
    // A trace can finish after its outage ended; the alert is then no longer in firing_ and the
    // verdict is ignored.
    const auto it = firing_.find({SiteDown, trace.site});
    if (it == firing_.end()) return;
    it->second.path = verdictOf(trace.trace);
    queueEverywhere(it->second);
    keepRecord();
}

// The rules file's group and parent at the time it fires: the labels stay those of that
// moment until it ends, so that the resolving post matches it.
AmAlert AlertmanagerChannel::alertOf(const char* name, const SiteKey& site) const {
    AmAlert a;
    a.name = name;
    a.site = site;
    if (const SiteContext* c = d_.siteRules ? d_.siteRules->contextOf(site.address, site.location) : nullptr) {
        a.group = c->group;
        a.parent = c->parent.address;
    }
    return a;
}

void AlertmanagerChannel::fire(AmAlert alert) {
    const AmAlertKey key = keyOf(alert);
    // Queued before the move on the next line empties the alert; the key was copied out above for
    // the same reason.
    queueEverywhere(alert);
    firing_[key] = std::move(alert);
    keepRecord();
}

void AlertmanagerChannel::end(const AmAlertKey& key, WallTime at) {
    const auto it = firing_.find(key);
    if (it == firing_.end()) return;
    // The stored alert is reused, not rebuilt, so the end carries the labels and start it fired
    // with. A key that is not firing does nothing, so callers need not check first.
    AmAlert ended = std::move(it->second);
    firing_.erase(it);
    ended.endsAt = at;
    queueEverywhere(ended);
    keepRecord();
}

void AlertmanagerChannel::queueEverywhere(const AmAlert& alert) {
    for (auto& o : outboxes_) o->queue(alert);
}

void AlertmanagerChannel::repost() {
    // The outboxes work out a firing alert's end when they post it, so queueing the unchanged
    // alert is enough to move that end forward.
    for (const auto& [key, a] : firing_) queueEverywhere(a);
    // Does nothing for an outbox that just got alerts; an idle one with none sends an empty post
    // and so learns whether its URL still answers.
    for (auto& o : outboxes_) o->ping();
}

void AlertmanagerChannel::keepRecord() {
    // The timer is not restarted by later changes: changes at 0, 300 and 900 ms share the write at
    // about 1000 ms, and a steady stream cannot put it off.
    if (!d_.record || recordDue_) return;
    recordDue_ = true;
    recordTimer_->setEnabled(true);
}

void AlertmanagerChannel::keepRecordNow() {
    if (!d_.record || !recordDue_) return;
    recordDue_ = false;
    recordTimer_->setEnabled(false);
    std::vector<AmAlert> all;
    all.reserve(firing_.size());
    for (const auto& [key, a] : firing_) all.push_back(a);
    // An end that no Alertmanager took yet is kept too, so that the next run posts it.
    std::set<AmAlertKey> ends;
    // An end is left out when the same key fires again, since the newer outage replaces it. When
    // several URLs still lack the same end it is kept once, and the next run posts it to every
    // URL, which repeats it for those that had it.
    for (const auto& o : outboxes_)
        for (AmAlert& a : o->endsNotTaken())
            if (!firing_.count(keyOf(a)) && ends.insert(keyOf(a)).second) all.push_back(std::move(a));
    d_.record->keep(all);
}

void AlertmanagerChannel::reached(std::size_t url, bool up, const std::string& why) {
    figures_->up[url].store(up ? 1 : 0, std::memory_order_relaxed);
    const std::string& base = figures_->urls[url];
    // The flag makes this one message per absence, however many retries fail, and lets the return
    // be told just when the absence was.
    if (!up && !toldAway_[url]) {
        toldAway_[url] = true;
        if (d_.tell)
            d_.tell("Alertmanager at " + base + " did not take the alerts (" + why +
                    "); they wait and are sent when it answers.");
    } else if (up && toldAway_[url]) {
        toldAway_[url] = false;
        if (d_.tell) d_.tell("Alertmanager at " + base + " takes the alerts again.");
    }
}

void AlertmanagerChannel::dropped(std::size_t count) {
    figures_->dropped.fetch_add(count, std::memory_order_relaxed);
    // Told once in the channel's lifetime; the counter above goes on counting each drop.
    if (toldDropped_) return;
    toldDropped_ = true;
    if (d_.tell)
        d_.tell("More alerts wait for Alertmanager than the queue holds (" + std::to_string(d_.rules.mostQueued) +
                "); the newest are dropped and counted in quorlan_alertmanager_dropped_total.");
}

}  // namespace quorlan
