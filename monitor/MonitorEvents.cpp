/*
 * Passes each monitor event to the subscribed listeners, one after another, on the publisher's
 * call stack. The publish overloads all lead to one template that picks the listener method by
 * event type. Listeners may subscribe, unsubscribe or publish while being told, so a depth count
 * puts off removals until no delivery is walking the list.
 */
#include "monitor/MonitorEvents.h"

#include <algorithm>
#include <type_traits>

namespace quorlan {

// Identical rows are kept as repeated entries, and a grid with nothing below its fixed rows gives
// an empty list.
std::vector<SiteKey> sitesOf(const SiteGrid& grid) {
    std::vector<SiteKey> sites;
    for (int row = grid.fixedRows(); row < grid.rowCount(); ++row)
        sites.push_back({grid.cell(SiteGrid::Address, row), grid.cell(SiteGrid::Location, row)});
    return sites;
}

MonitorEventStream::MonitorEventStream(WallClockFn wallNow) : wallNow_(std::move(wallNow)) {}

// Only the raw pointer is kept, so a listener must unsubscribe before it is destroyed. One added
// during a delivery goes at the end and still gets the event under way.
void MonitorEventStream::subscribe(MonitorEventListener& listener) {
    if (std::find(listeners_.begin(), listeners_.end(), &listener) == listeners_.end())
        listeners_.push_back(&listener);
}

void MonitorEventStream::unsubscribe(MonitorEventListener& listener) {
    const auto it = std::find(listeners_.begin(), listeners_.end(), &listener);
    if (it == listeners_.end()) return;
    // Erasing would shift the list under a delivery in progress; the slot is swept after.
    if (delivering_ > 0)
        *it = nullptr;
    else
        listeners_.erase(it);
}

template <typename Event>
void MonitorEventStream::deliver(const Event& event) {
    // Sweeps the slots emptied during delivery once the outermost delivery ends, even
    // when a listener throws.
    struct Delivering {
        MonitorEventStream& stream;
        explicit Delivering(MonitorEventStream& s) : stream(s) { ++stream.delivering_; }
        ~Delivering() {
            // An event published from inside a listener raises the count to 2. Its end brings it
            // back to 1 and sweeps nothing, since the outer loop still relies on its index.
            if (--stream.delivering_ == 0) std::erase(stream.listeners_, nullptr);
        }
    } delivering(*this);
    // By index: a listener may subscribe another one while being told.
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
        // The pointer is copied out because a subscribe inside the call may reallocate the vector.
        MonitorEventListener* l = listeners_[i];
        if (!l) continue;
        // The choice is made at compile time; TraceTaken takes the last branch, so a new event
        // type needs a branch of its own before it.
        if constexpr (std::is_same_v<Event, ProbeSample>)
            l->onSample(event);
        else if constexpr (std::is_same_v<Event, StateChange>)
            l->onStateChange(event);
        else if constexpr (std::is_same_v<Event, PassComplete>)
            l->onPassComplete(event);
        else if constexpr (std::is_same_v<Event, DegradedChange>)
            l->onDegradedChange(event);
        else if constexpr (std::is_same_v<Event, AddressChange>)
            l->onAddressChange(event);
        else if constexpr (std::is_same_v<Event, ResolverChange>)
            l->onResolverChange(event);
        else
            l->onTrace(event);
    }
}

void MonitorEventStream::publish(const ProbeSample& sample) { deliver(sample); }
void MonitorEventStream::publish(const StateChange& change) { deliver(change); }
void MonitorEventStream::publish(const PassComplete& pass) { deliver(pass); }
void MonitorEventStream::publish(const DegradedChange& change) { deliver(change); }
void MonitorEventStream::publish(const AddressChange& change) { deliver(change); }
void MonitorEventStream::publish(const ResolverChange& change) { deliver(change); }
void MonitorEventStream::publish(const TraceTaken& trace) { deliver(trace); }

WallTime MonitorEventStream::wallNow() const {
    return wallNow_ ? wallNow_() : std::chrono::system_clock::now();
}

}  // namespace quorlan
