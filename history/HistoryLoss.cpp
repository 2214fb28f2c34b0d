/*
 * Adds up lost samples in one atomic counter that starts at zero.
 */
#include "history/HistoryLoss.h"

#include <atomic>

namespace quorlan {

namespace {
std::atomic<std::uint64_t> lost{0};
}

std::uint64_t historySamplesLost() { return lost.load(std::memory_order_relaxed); }

// Relaxed order loses no concurrent addition, but orders no other memory.
void countHistorySamplesLost(std::uint64_t samples) { lost.fetch_add(samples, std::memory_order_relaxed); }

}  // namespace quorlan
