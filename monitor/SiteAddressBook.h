#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <unordered_map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "monitor/MonitorEvents.h"
#include "net/NameResolver.h"
#include "platform/EventLoop.h"

namespace quorlan {

// Where one try of a visit goes: the address, or why there is none.
struct AddressLookup {
    std::optional<IpAddress> address;
    // The name's address kept from an earlier answer while the resolver fails; the words
    // of that failure.
    bool stale = false;
    std::string staleReason;
    std::string failure;  // no address: "name not found: <name>", or the resolver's reason
};

// The addresses of the site list's names, shared by the cycle and the lanes. Names are
// looked up when a list loads (at most MaxLookups at once) and again when their answer's
// TTL runs out (kept between MinTtl and MaxTtl), at the end of a visit, so that one visit
// never goes to two addresses: an answer that comes during a visit is taken when it ends.
// A resolver that fails keeps the last good address for up to MaxStale. IPv4 and IPv6
// texts are their own address and need no lookup.
class SiteAddressBook {
public:
    static constexpr int MaxLookups = 64;
    static constexpr std::size_t LoadChunk = 1000;  // sites of a list read in one turn
    static constexpr std::chrono::seconds MinTtl{5};
    static constexpr std::chrono::seconds MaxTtl{3600};
    static constexpr std::chrono::seconds MaxStale{3600};
    // How long the grid's tooltip tells of a change of address.
    static constexpr std::chrono::seconds ChangeShownFor{3600};
    // The longest an answer waits for the visits under way to end.
    static constexpr std::chrono::seconds MaxHold{300};

    using Done = std::function<void(const AddressLookup&)>;
    using FamilyFn = std::function<AddressFamily()>;

    SiteAddressBook(NameResolver& resolver, EventLoop& loop, FamilyFn family);
    ~SiteAddressBook();
    SiteAddressBook(const SiteAddressBook&) = delete;
    SiteAddressBook& operator=(const SiteAddressBook&) = delete;

    // Where AddressChange and ResolverChange events go; none until set.
    void setEvents(MonitorEventStream* events) { events_ = events; }

    // The sites of a list just loaded: their names are looked up ahead of the visits, names
    // no longer listed are forgotten. A change of the address family starts every name again.
    void load(const std::vector<SiteKey>& sites);

    // The address for a try of a visit to `text`. `done` runs before this returns when the
    // answer is known; a name not looked up yet is waited for, up to `wait`. `done` may
    // run later: the caller keeps it harmless after it has gone.
    void lookup(const std::string& text, std::chrono::milliseconds wait, Done done);
    // A visit to `text` begins and ends. When the last visit under way to a name ends, an
    // answer that came meanwhile is taken, and a name whose TTL ran out is looked up again.
    // A load ends every visit.
    void visitBegins(const std::string& text);
    void visitEnded(const std::string& text);

    // For the grid's Status tooltip: the address in use, and for ChangeShownFor after a
    // change, a first line that says so. "" for an address text or a name without address
    // (its visits' evidence says why).
    std::string describe(const std::string& text) const;

    // The name's address in use, if any.
    std::optional<IpAddress> addressOf(const std::string& text) const;

private:
    struct Entry;
    struct Waiter {
        Done done;
        std::chrono::nanoseconds deadline;
    };

    void loadChunk(std::size_t from);
    Entry* entryFor(const std::string& name);
    void enqueue(const std::string& name, Entry& e);
    void startLookups();
    void answered(const std::string& name, const Resolution& r);
    void apply(const std::string& name, Entry& e, const Resolution& r);
    void judgeResolver(const std::string& name, const Resolution& r);
    void takeHeldAnswer(const std::string& name, Entry& e);
    void wakeWaiters(Entry& e);
    void onWaitTimer();
    void armWaitTimer();
    AddressLookup current(const Entry& e) const;

    NameResolver& resolver_;
    EventLoop& loop_;
    FamilyFn family_;
    AddressFamily loadedFamily_ = AddressFamily::Any;
    MonitorEventStream* events_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
    std::shared_ptr<std::vector<SiteKey>> loading_;  // the list being read
    std::uint64_t loadGeneration_ = 0;
    std::deque<std::string> queue_;
    int inFlight_ = 0;
    std::unique_ptr<Timer> waitTimer_;
    std::vector<std::unique_ptr<ResolveRequest>> finished_;
    // The resolver's episodes: names whose lookups failed since the last answer, and what
    // was last told.
    std::set<std::string> failingNames_;
    std::optional<bool> resolverUp_;
    std::shared_ptr<SiteAddressBook*> self_ = std::make_shared<SiteAddressBook*>(this);
};

// "Address changed from 10.0.0.1 to 10.0.0.2 at 2026-12-21 08:00:00" and the like.
std::string addressChangeLine(const IpAddress& from, const IpAddress& to, WallTime when);

}  // namespace quorlan
