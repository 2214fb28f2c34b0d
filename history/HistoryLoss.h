#pragma once

#include <cstdint>

namespace quorlan {

// Samples that never reached a history file in this process (dropped from memory, or given
// up at closing): what quorlan_history_dropped_samples_total counts. Read from any thread.
std::uint64_t historySamplesLost();
void countHistorySamplesLost(std::uint64_t samples);

}  // namespace quorlan
