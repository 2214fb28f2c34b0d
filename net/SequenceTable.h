#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorlan {

// Which echo sequence numbers may be handed out. A number is busy while its exchange is
// in flight and for a grace period after it ends, so that a late or duplicate reply is
// never matched to a newer exchange. One slot per number holds the time it becomes free:
// taking, releasing and checking a number are O(1), and nothing ever needs sweeping.
class SequenceTable {
public:
    using Clock = std::chrono::nanoseconds;

    explicit SequenceTable(std::uint16_t first);

    // The next free number after the last one handed out, or none when all 65,536 are
    // busy. Numbers go out in order, so a number comes round again only after every
    // other one has had its turn.
    std::optional<std::uint16_t> take(Clock now);
    // Ends the number's exchange; it is free again at `freeAt`.
    void release(std::uint16_t sequence, Clock freeAt);
    bool busy(std::uint16_t sequence, Clock now) const;

private:
    std::vector<Clock> freeAt_;
    std::uint16_t next_;
};

}  // namespace quorlan
