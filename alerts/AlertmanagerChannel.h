#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "alerts/AlertmanagerAlert.h"
#include "alerts/AlertmanagerOutbox.h"
#include "monitor/MonitorEvents.h"
#include "causes/BehindNews.h"
#include "causes/RootCauses.h"
#include "planned/PlannedNews.h"
#include "net/HttpPoster.h"
#include "platform/EventLoop.h"
#include "rules/SiteRules.h"

namespace quorlan {

// What the metrics show of the channel, read from the web server's threads.
struct AlertmanagerFigures {
    explicit AlertmanagerFigures(std::vector<std::string> baseUrls)
        : urls(std::move(baseUrls)), up(urls.size()) {}
    const std::vector<std::string> urls;
    std::deque<std::atomic<int>> up;  // 1 while the URL took the last post, 0 otherwise
    std::atomic<std::uint64_t> dropped{0};
};

// Keeps the firing alerts where the next run finds them, so that it resolves what this
// one posted.
class FiringRecord {
public:
    virtual ~FiringRecord() = default;
    virtual void keep(const std::vector<AmAlert>& firing) = 0;
};

struct AlertmanagerDeps {
    EventLoop& loop;
    HttpPoster& poster;
    std::vector<std::string> postUrls;  // see alertmanagerPostUrls
    std::string vantage;
    std::function<WallTime()> wallNow;
    std::function<std::string(const SiteKey&)> evidence;  // the last failure's words
    std::function<void(const std::string&)> tell;         // trouble the user must hear of
    FiringRecord* record = nullptr;
    OutboxRules rules = {};
    const SiteRules* siteRules = nullptr;  // each site's group and parent; none when null
};

// Alerts to Alertmanager from the monitor's events. A change is posted when it is news
// (the same judgement as the notification's), so the channels never disagree: a site told
// DOWN fires QuorlanSiteDown until it is told Up; a degraded site fires
// QuorlanSiteDegraded until it recovers. Firing alerts are posted again every
// AmRepostEvery with their end AmFiringFor ahead, as Prometheus does, and every alert
// that fired is posted once more with its end when it ends, to every URL, however long
// that URL was away (each has its own bounded queue and backoff).
class AlertmanagerChannel : public MonitorEventListener {
public:
    explicit AlertmanagerChannel(AlertmanagerDeps deps);
    ~AlertmanagerChannel() override;
    AlertmanagerChannel(const AlertmanagerChannel&) = delete;
    AlertmanagerChannel& operator=(const AlertmanagerChannel&) = delete;

    // The alerts a previous run left firing: a site's first result resolves its alert when
    // Up and carries it on when DOWN. Degraded ones end now; they fire again if still so.
    // Ends that run could not post are posted as they are.
    void restore(const std::vector<AmAlert>& firing);
    // Alerts of sites the new list lacks end.
    void listLoaded(const std::vector<SiteKey>& sites);

    void onSample(const ProbeSample& sample) override;
    void onStateChange(const StateChange& change) override;
    // Alerts of what maintenance, a silence or an acknowledgement keep back are not pushed;
    // their ends always are.
    void holdBackWith(const PlannedNews* planned) { planned_ = planned; }
    // A site behind a failed parent is not pushed; the parent's alert carries a `behind`
    // annotation with how many sit behind it.
    void behindWith(const BehindNews* behind) { behind_ = behind; }
    // A parent's count changed: its firing alert is posted again with the new count.
    void behindCountChanged(const BehindCount& count);
    // A root cause fires QuorlanRootCause (its address the last hop that answers), posted
    // again as sites join it; it ends when they are all Up again.
    void rootCause(const RootCause& cause);
    void rootCauseEnded(const std::string& lastHop);
    void onDegradedChange(const DegradedChange& change) override;
    void onTrace(const TraceTaken& trace) override;

    std::shared_ptr<const AlertmanagerFigures> figures() const { return figures_; }
    std::size_t firing() const { return firing_.size(); }
    // Alerts queued or being posted, over every URL.
    std::size_t waiting() const;
    // Gives the record what fires now, before the program closes its history.
    void keepRecordNow();

private:
    const PlannedNews* planned_ = nullptr;
    const BehindNews* behind_ = nullptr;
    AmAlert alertOf(const char* name, const SiteKey& site) const;
    void fire(AmAlert alert);
    void end(const AmAlertKey& key, WallTime at);
    void queueEverywhere(const AmAlert& alert);
    void repost();
    void keepRecord();
    void reached(std::size_t url, bool up, const std::string& why);
    void dropped(std::size_t count);

    AlertmanagerDeps d_;
    std::shared_ptr<AlertmanagerFigures> figures_;
    std::vector<std::unique_ptr<AlertmanagerOutbox>> outboxes_;
    std::map<AmAlertKey, AmAlert> firing_;
    std::set<SiteKey> restoredDown_;          // restored, waiting for the site's first result
    std::map<SiteKey, bool> downNow_;         // each site's latest status: DOWN or not
    std::map<SiteKey, WallTime> failingSince_;  // the first failed echo of a failing run
    std::vector<bool> toldAway_;
    bool toldDropped_ = false;
    std::unique_ptr<Timer> repostTimer_;
    // The record is given the firing set at most once a second: a storm of thousands of
    // sites is one write, not one per site.
    std::unique_ptr<Timer> recordTimer_;
    bool recordDue_ = false;
};

}  // namespace quorlan
