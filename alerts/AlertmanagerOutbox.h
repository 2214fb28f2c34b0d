#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alerts/AlertmanagerAlert.h"
#include "net/HttpPoster.h"
#include "platform/EventLoop.h"

namespace quorlan {

struct OutboxRules {
    std::size_t mostQueued = 10'000;  // alerts waiting to be posted; beyond it they are dropped
    std::size_t perPost = 500;        // alerts in one POST
    std::chrono::milliseconds firstRetry{1000};  // after a failed post, doubling ...
    std::chrono::milliseconds lastRetry{60'000};  // ... up to this
};

// What an outbox reports: whether its Alertmanager took the last post, and alerts it had to
// drop (the queue was full).
struct OutboxReports {
    std::function<void(bool up, const std::string& why)> reached;
    std::function<void(std::size_t dropped)> dropped;
};

// The alerts waiting for one Alertmanager. Each alert waits once, in its latest state: a
// newer state of a waiting alert takes its place, so the queue holds at most one entry
// per alert. One POST is in flight at a time; a failed one is retried with backoff, and
// the alerts it carried wait again unless a newer state came meanwhile.
class AlertmanagerOutbox {
public:
    AlertmanagerOutbox(EventLoop& loop, HttpPoster& poster, std::string url, std::string vantage,
                       std::function<WallTime()> wallNow, OutboxReports reports, OutboxRules rules = {});
    ~AlertmanagerOutbox();
    AlertmanagerOutbox(const AlertmanagerOutbox&) = delete;
    AlertmanagerOutbox& operator=(const AlertmanagerOutbox&) = delete;

    // Queues the alert's state; posted on a later turn with whatever else is queued then.
    void queue(const AmAlert& alert);
    // Posts an empty list when nothing else is on its way, so that whether Alertmanager
    // answers is known while no alert fires.
    void ping();
    const std::string& url() const { return url_; }
    std::size_t waiting() const { return waiting_.size(); }
    bool posting() const { return posting_; }
    // The ended alerts not yet taken: waiting, or in a post that has not answered.
    std::vector<AmAlert> endsNotTaken() const;

private:
    void schedule();
    void postSome(bool evenEmpty = false);
    void posted(const HttpAnswer& answer);

    EventLoop& loop_;
    HttpPoster& poster_;
    const std::string url_;
    const std::string vantage_;
    std::function<WallTime()> wallNow_;
    OutboxReports reports_;
    OutboxRules rules_;
    std::map<AmAlertKey, AmAlert> waiting_;
    std::vector<AmAlert> inFlight_;
    bool posting_ = false;
    bool scheduled_ = false;
    std::chrono::milliseconds backoff_{0};
    std::unique_ptr<Timer> retry_;
    std::shared_ptr<AlertmanagerOutbox*> alive_ = std::make_shared<AlertmanagerOutbox*>(this);
};

}  // namespace quorlan
