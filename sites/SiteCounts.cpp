/*
 * Builds the one-line text of the counts, worded alike for one and many.
 */
#include "sites/SiteCounts.h"

namespace quorlan {

std::string siteCountsText(const SiteCounts& counts) {
    return std::to_string(counts.up) + " Up, " + std::to_string(counts.down) + " DOWN, " +
           std::to_string(counts.degraded) + " degraded";
}

}  // namespace quorlan
