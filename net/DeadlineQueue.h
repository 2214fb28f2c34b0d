#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <queue>
#include <vector>

namespace quorlan {

// Every deadline of the echo service in one min-heap, with one timer armed for the
// earliest. An exchange that ends early is not searched for: its entry stays until it
// reaches the top and is then dropped as stale (its ticket no longer in flight).
class DeadlineQueue {
public:
    using Clock = std::chrono::nanoseconds;

    struct Entry {
        Clock deadline{};
        std::uint64_t ticket = 0;  // names one exchange; never reused
        std::uint32_t key = 0;     // the exchange's place in the service's tables
    };

    void push(Entry e) { heap_.push(e); }
    bool empty() const { return heap_.empty(); }
    std::size_t size() const { return heap_.size(); }

    // Drops stale entries from the top, then gives the earliest live one.
    template <class IsLive>
    std::optional<Entry> earliest(IsLive isLive) {
        while (!heap_.empty() && !isLive(heap_.top())) heap_.pop();
        if (heap_.empty()) return std::nullopt;
        return heap_.top();
    }

    // Removes and gives the earliest live entry due at `now`, if any.
    template <class IsLive>
    std::optional<Entry> popDue(Clock now, IsLive isLive) {
        auto top = earliest(isLive);
        if (!top || top->deadline > now) return std::nullopt;
        heap_.pop();
        return top;
    }

private:
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const {
            return a.deadline != b.deadline ? a.deadline > b.deadline : a.ticket > b.ticket;
        }
    };
    std::priority_queue<Entry, std::vector<Entry>, Later> heap_;
};

}  // namespace quorlan
