/*
 * Collects alert states by key and posts them in batches to one URL, with at most one post under
 * way. Queueing schedules a post on the event loop, a success sends the next batch at once, and a
 * failure puts the batch back and leaves the next attempt to a timer whose delay grows. The
 * posting flag, the scheduled flag and the timer's state together say whether a post is already on
 * its way, and new work checks them before starting another. Callbacks reach the object through a
 * weak pointer, so one that arrives after its destruction does nothing.
 */
#include "alerts/AlertmanagerOutbox.h"

#include <algorithm>

namespace quorlan {

AlertmanagerOutbox::AlertmanagerOutbox(EventLoop& loop, HttpPoster& poster, std::string url, std::string vantage,
                                       std::function<WallTime()> wallNow, OutboxReports reports, OutboxRules rules)
    : loop_(loop),
      poster_(poster),
      url_(std::move(url)),
      vantage_(std::move(vantage)),
      wallNow_(std::move(wallNow)),
      reports_(std::move(reports)),
      rules_(rules),
      retry_(loop.createTimer()) {
    retry_->setOnTimer([this] {
        retry_->setEnabled(false);
        postSome();
    });
}

AlertmanagerOutbox::~AlertmanagerOutbox() = default;

void AlertmanagerOutbox::queue(const AmAlert& alert) {
    const AmAlertKey key = keyOf(alert);
    const auto it = waiting_.find(key);
    if (it != waiting_.end()) {
        // Replacing needs no room, so a full queue still takes an end for an alert that already
        // waits; a new key is refused at the limit.
        it->second = alert;
    } else if (waiting_.size() >= rules_.mostQueued) {
        if (reports_.dropped) reports_.dropped(1);
        return;
    } else {
        waiting_.emplace(key, alert);
    }
    schedule();
}

// Everything queued in one turn goes out together, on the next.
void AlertmanagerOutbox::schedule() {
    // In each of these cases a post will follow anyway: from the scheduled turn, from the answer,
    // or from the retry timer. Posting during a retry wait would defeat the backoff.
    if (scheduled_ || posting_ || retry_->enabled()) return;
    scheduled_ = true;
    loop_.post([weak = std::weak_ptr<AlertmanagerOutbox*>(alive_)] {
        if (const auto self = weak.lock()) {
            (*self)->scheduled_ = false;
            (*self)->postSome();
        }
    });
}

void AlertmanagerOutbox::ping() {
    if (posting_ || scheduled_ || retry_->enabled() || !waiting_.empty()) return;
    postSome(/*evenEmpty=*/true);
}

void AlertmanagerOutbox::postSome(bool evenEmpty) {
    if (posting_ || (waiting_.empty() && !evenEmpty)) return;
    inFlight_.clear();
    // Takes alerts in key order. With 1,200 waiting and 500 per post, three successful posts carry
    // 500, 500 and 200. Extracting the node lets the alert be moved out instead of copied.
    while (!waiting_.empty() && inFlight_.size() < rules_.perPost) {
        auto node = waiting_.extract(waiting_.begin());
        inFlight_.push_back(std::move(node.mapped()));
    }
    posting_ = true;
    poster_.post(url_, alertsJson(inFlight_, vantage_, wallNow_()),
                 [weak = std::weak_ptr<AlertmanagerOutbox*>(alive_)](const HttpAnswer& answer) {
                     if (const auto self = weak.lock()) (*self)->posted(answer);
                 });
}

void AlertmanagerOutbox::posted(const HttpAnswer& answer) {
    posting_ = false;
    if (answer.ok()) {
        inFlight_.clear();
        backoff_ = std::chrono::milliseconds(0);
        if (reports_.reached) reports_.reached(true, "");
        // Sends what is left or came in meanwhile, and stops when nothing waits, since an empty
        // post is not asked for here.
        postSome();
        return;
    }
    // What was sent waits again, unless a newer state of it is already waiting; what does
    // not fit any more is dropped and counted.
    std::size_t dropped = 0;
    for (AmAlert& a : inFlight_) {
        const AmAlertKey key = keyOf(a);
        // The waiting entry was queued after this one was sent, so putting the old state back
        // could undo an end or a newer annotation.
        if (waiting_.count(key)) continue;
        if (waiting_.size() >= rules_.mostQueued) {
            ++dropped;
            continue;
        }
        waiting_.emplace(key, std::move(a));
    }
    inFlight_.clear();
    if (dropped && reports_.dropped) reports_.dropped(dropped);
    // With the default rules the waits are 1, 2, 4, 8, 16 and 32 s, then 60 s from there on, as 64
    // is capped. A success sets it back to zero, so the next failure starts at 1 s again.
    backoff_ = backoff_.count() == 0 ? rules_.firstRetry : std::min(backoff_ * 2, rules_.lastRetry);
    if (reports_.reached)
        reports_.reached(false, answer.error.empty() ? "HTTP status " + std::to_string(answer.status) : answer.error);
    retry_->setInterval(static_cast<std::uint32_t>(backoff_.count()));
    retry_->setEnabled(true);
}

std::vector<AmAlert> AlertmanagerOutbox::endsNotTaken() const {
    std::vector<AmAlert> out;
    for (const auto& [key, a] : waiting_)
        if (a.endsAt) out.push_back(a);
    // An end in flight is passed over when the same key waits: that newer state is either an end
    // already listed above or the alert firing again.
    for (const AmAlert& a : inFlight_)
        if (a.endsAt && !waiting_.count(keyOf(a))) out.push_back(a);
    return out;
}

}  // namespace quorlan
