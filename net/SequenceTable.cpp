#include "net/SequenceTable.h"

namespace quorlan {

namespace {
constexpr SequenceTable::Clock InFlight = SequenceTable::Clock::max();
}

SequenceTable::SequenceTable(std::uint16_t first) : freeAt_(0x10000, Clock::min()), next_(first) {}

std::optional<std::uint16_t> SequenceTable::take(Clock now) {
    // Busy numbers cluster just behind next_, so this usually looks at one slot.
    for (int tries = 0; tries <= 0xffff; ++tries) {
        const std::uint16_t s = next_++;
        if (freeAt_[s] > now) continue;
        freeAt_[s] = InFlight;
        return s;
    }
    return std::nullopt;
}

void SequenceTable::release(std::uint16_t sequence, Clock freeAt) { freeAt_[sequence] = freeAt; }

bool SequenceTable::busy(std::uint16_t sequence, Clock now) const { return freeAt_[sequence] > now; }

}  // namespace quorlan
