#include "monitor/SiteAddressBook.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "net/AddressText.h"

namespace quorlan {

namespace {

using Clock = std::chrono::nanoseconds;

std::string wallText(WallTime when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

std::string addressChangeLine(const IpAddress& from, const IpAddress& to, WallTime when) {
    return "Address changed from " + toString(from) + " to " + toString(to) + " at " + wallText(when);
}

struct SiteAddressBook::Entry {
    std::vector<SiteKey> sites;  // every location listed under the name
    std::optional<IpAddress> inUse;
    Clock goodAt{0};                       // the last answer that gave an address
    Clock dueAt{0};                        // when the name is looked up again
    std::string failure;                   // no address: why
    std::string staleReason;               // an address kept while the resolver fails: why
    bool answered = false;                 // a first answer came
    int visits = 0;                        // visits to it begun and not ended
    std::optional<Resolution> heldAnswer;  // came during a visit
    Clock heldSince{0};
    std::unique_ptr<ResolveRequest> request;
    bool queued = false;
    std::vector<Waiter> waiters;
    struct Change {
        IpAddress from, to;
        WallTime wall;
        Clock at;
    };
    std::optional<Change> lastChange;
    std::uint64_t loadGeneration = 0;  // the last load that listed it
};

SiteAddressBook::SiteAddressBook(NameResolver& resolver, EventLoop& loop, FamilyFn family)
    : resolver_(resolver), loop_(loop), family_(std::move(family)), waitTimer_(loop.createTimer()) {
    waitTimer_->setOnTimer([this] { onWaitTimer(); });
}

SiteAddressBook::~SiteAddressBook() { waitTimer_->setEnabled(false); }

void SiteAddressBook::load(const std::vector<SiteKey>& sites) {
    const AddressFamily family = family_ ? family_() : AddressFamily::Any;
    if (family != loadedFamily_) {
        // Answers of the other family say nothing of this one.
        entries_.clear();
        queue_.clear();
        failingNames_.clear();
        inFlight_ = 0;
        loadedFamily_ = family;
    }
    // A load comes with a restart of every visit.
    for (auto& [name, e] : entries_) e->visits = 0;
    loading_ = std::make_shared<std::vector<SiteKey>>(sites);
    ++loadGeneration_;
    loadChunk(0);
}

// A long list is read a part at a time, one part a turn, so that the window goes on
// meanwhile; the first names are being looked up before the last are read.
void SiteAddressBook::loadChunk(std::size_t from) {
    const std::vector<SiteKey>& sites = *loading_;
    const std::size_t to = std::min(sites.size(), from + LoadChunk);
    for (std::size_t i = from; i < to; ++i) {
        const SiteKey& s = sites[i];
        if (classifyAddress(s.address).kind != AddressText::Kind::Name) continue;
        auto& slot = entries_[s.address];
        if (!slot) slot = std::make_unique<Entry>();
        if (slot->loadGeneration != loadGeneration_) {
            slot->loadGeneration = loadGeneration_;
            slot->sites.clear();
        }
        slot->sites.push_back(s);
        if (!slot->answered) enqueue(s.address, *slot);
    }
    startLookups();
    if (to < sites.size()) {
        std::weak_ptr<SiteAddressBook*> alive = self_;
        loop_.post([alive, to, generation = loadGeneration_] {
            auto p = alive.lock();
            if (p && (*p)->loadGeneration_ == generation) (*p)->loadChunk(to);
        });
        return;
    }
    // Names the list no longer holds are forgotten.
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second->loadGeneration == loadGeneration_) {
            ++it;
            continue;
        }
        if (it->second->request) --inFlight_;
        it = entries_.erase(it);
    }
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [this](const std::string& n) { return !entries_.count(n); }),
                 queue_.end());
    std::erase_if(failingNames_, [this](const std::string& n) { return !entries_.count(n); });
    loading_.reset();
}

SiteAddressBook::Entry* SiteAddressBook::entryFor(const std::string& name) {
    auto& slot = entries_[name];
    if (!slot) {
        // A name the last load did not list (a lookup outside a load, or one of a long
        // list not read yet): looked up now.
        slot = std::make_unique<Entry>();
        slot->loadGeneration = loadGeneration_;
        enqueue(name, *slot);
        startLookups();
    }
    return slot.get();
}

void SiteAddressBook::enqueue(const std::string& name, Entry& e) {
    if (e.queued || e.request) return;
    e.queued = true;
    queue_.push_back(name);
}

void SiteAddressBook::startLookups() {
    while (inFlight_ < MaxLookups && !queue_.empty()) {
        const std::string name = std::move(queue_.front());
        queue_.pop_front();
        auto it = entries_.find(name);
        if (it == entries_.end()) continue;
        Entry& e = *it->second;
        e.queued = false;
        ++inFlight_;
        std::weak_ptr<SiteAddressBook*> alive = self_;
        e.request = resolver_.resolve(name, loadedFamily_, [alive, name](const Resolution& r) {
            if (auto p = alive.lock()) (*p)->answered(name, r);
        });
    }
}

void SiteAddressBook::answered(const std::string& name, const Resolution& r) {
    auto it = entries_.find(name);
    if (it == entries_.end()) return;
    Entry& e = *it->second;
    // The request that called is freed on a later turn, not under its own callback; those
    // of answers that come together go together.
    finished_.push_back(std::move(e.request));
    if (finished_.size() == 1) {
        std::weak_ptr<SiteAddressBook*> alive = self_;
        loop_.post([alive] {
            if (auto p = alive.lock()) (*p)->finished_.clear();
        });
    }
    --inFlight_;
    judgeResolver(name, r);
    if (e.visits > 0 && e.inUse) {
        e.heldAnswer = r;
        e.heldSince = loop_.now();
    } else {
        apply(name, e, r);
    }
    startLookups();
}

// One name failing is that name's trouble (its own servers, say); two failing with no
// answer between, or the list's only name, is the resolver's. Its next answer ends it.
void SiteAddressBook::judgeResolver(const std::string& name, const Resolution& r) {
    bool up = true;
    if (r.status == Resolution::Status::Failed) {
        failingNames_.insert(name);
        if (failingNames_.size() < std::min<std::size_t>(2, entries_.size())) return;
        up = false;
    } else {
        failingNames_.clear();
    }
    if (resolverUp_ == up) return;
    resolverUp_ = up;
    if (!events_) return;
    const WallTime wall = events_->wallNow();
    events_->publish(ResolverChange{{loop_.now(), wall}, up, up ? std::string() : r.reason});
}

void SiteAddressBook::apply(const std::string& name, Entry& e, const Resolution& r) {
    const Clock now = loop_.now();
    e.answered = true;
    switch (r.status) {
        case Resolution::Status::Found: {
            const IpAddress next = r.addresses.front();
            if (e.inUse && *e.inUse != next) {
                const IpAddress from = *e.inUse;
                const WallTime wall = events_ ? events_->wallNow() : std::chrono::system_clock::now();
                e.lastChange = Entry::Change{from, next, wall, now};
                if (events_)
                    for (const SiteKey& site : e.sites) events_->publish(AddressChange{site, {now, wall}, from, next});
            }
            e.inUse = next;
            e.goodAt = now;
            e.failure.clear();
            e.staleReason.clear();
            e.dueAt = now + std::chrono::duration_cast<Clock>(std::clamp<std::chrono::seconds>(r.ttl, MinTtl, MaxTtl));
            break;
        }
        case Resolution::Status::NotFound:
            e.inUse.reset();
            e.staleReason.clear();
            e.failure = "name not found: " + name;
            e.dueAt = now + MinTtl;
            break;
        case Resolution::Status::Failed:
            if (e.inUse && now - e.goodAt <= MaxStale) {
                e.staleReason = r.reason;
            } else {
                e.inUse.reset();
                e.staleReason.clear();
                e.failure = "cannot resolve " + name + ": " + r.reason;
            }
            e.dueAt = now + MinTtl;
            break;
    }
    wakeWaiters(e);
}

AddressLookup SiteAddressBook::current(const Entry& e) const {
    AddressLookup a;
    a.address = e.inUse;
    a.stale = e.inUse && !e.staleReason.empty();
    a.staleReason = e.staleReason;
    a.failure = e.failure;
    return a;
}

void SiteAddressBook::wakeWaiters(Entry& e) {
    if (e.waiters.empty()) return;
    const AddressLookup a = current(e);
    auto waiters = std::move(e.waiters);
    e.waiters.clear();
    for (auto& w : waiters) w.done(a);
    armWaitTimer();
}

void SiteAddressBook::lookup(const std::string& text, std::chrono::milliseconds wait, Done done) {
    const AddressText parsed = classifyAddress(text);
    if (parsed.kind == AddressText::Kind::IPv4 || parsed.kind == AddressText::Kind::IPv6) {
        done({parsed.address, false, {}, {}});
        return;
    }
    if (parsed.kind == AddressText::Kind::None) {
        AddressLookup none;
        none.failure = "'" + text + "' is neither an address nor a host name";
        done(none);
        return;
    }
    Entry& e = *entryFor(text);
    // A visit whose end was never told (a path that abandoned it) holds no answer for ever.
    if (e.heldAnswer && loop_.now() - e.heldSince > MaxHold) takeHeldAnswer(text, e);
    // A kept address older than MaxStale is let go here too: the resolver may never answer.
    if (e.inUse && !e.staleReason.empty() && loop_.now() - e.goodAt > MaxStale) {
        e.failure = "cannot resolve " + text + ": " + e.staleReason;
        e.inUse.reset();
        e.staleReason.clear();
    }
    if (e.answered) {
        done(current(e));
        return;
    }
    e.waiters.push_back({std::move(done), loop_.now() + std::chrono::duration_cast<Clock>(wait)});
    armWaitTimer();
}

void SiteAddressBook::visitBegins(const std::string& text) {
    if (classifyAddress(text).kind != AddressText::Kind::Name) return;
    ++entryFor(text)->visits;
}

void SiteAddressBook::takeHeldAnswer(const std::string& name, Entry& e) {
    const Resolution r = std::move(*e.heldAnswer);
    e.heldAnswer.reset();
    apply(name, e, r);
}

void SiteAddressBook::visitEnded(const std::string& text) {
    auto it = entries_.find(text);
    if (it == entries_.end()) return;
    Entry& e = *it->second;
    if (e.visits > 0) --e.visits;
    if (e.visits == 0 && e.heldAnswer) takeHeldAnswer(text, e);
    if (e.visits == 0 && e.answered && loop_.now() >= e.dueAt) {
        enqueue(text, e);
        startLookups();
    }
}

void SiteAddressBook::onWaitTimer() {
    waitTimer_->setEnabled(false);
    const Clock now = loop_.now();
    // Gathered first: a waiter's callback may load another list and forget these names.
    std::vector<std::pair<std::string, Waiter>> due;
    for (auto& [name, e] : entries_) {
        auto& w = e->waiters;
        for (auto at = w.begin(); at != w.end();) {
            if (at->deadline <= now) {
                due.emplace_back(name, std::move(*at));
                at = w.erase(at);
            } else {
                ++at;
            }
        }
    }
    for (auto& [name, waiter] : due) {
        AddressLookup late;
        late.failure = "cannot resolve " + name + ": no answer within the ping timeout";
        waiter.done(late);
    }
    armWaitTimer();
}

void SiteAddressBook::armWaitTimer() {
    std::optional<Clock> earliest;
    for (const auto& [name, e] : entries_)
        for (const auto& w : e->waiters)
            if (!earliest || w.deadline < *earliest) earliest = w.deadline;
    waitTimer_->setEnabled(false);
    if (!earliest) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*earliest - loop_.now()).count();
    waitTimer_->setInterval(static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 1, 0x7fffffff)));
    waitTimer_->setEnabled(true);
}

std::string SiteAddressBook::describe(const std::string& text) const {
    auto it = entries_.find(text);
    if (it == entries_.end()) return {};
    const Entry& e = *it->second;
    std::string out;
    if (e.lastChange && loop_.now() - e.lastChange->at < ChangeShownFor)
        out = addressChangeLine(e.lastChange->from, e.lastChange->to, e.lastChange->wall) + "\n";
    // Without an address the visit's evidence says why; it is not said twice.
    if (e.inUse) {
        out += "Address in use: " + toString(*e.inUse);
        if (!e.staleReason.empty()) out += " (stale: " + e.staleReason + ")";
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::optional<IpAddress> SiteAddressBook::addressOf(const std::string& text) const {
    auto it = entries_.find(text);
    if (it == entries_.end()) return std::nullopt;
    return it->second->inUse;
}

}  // namespace quorlan
