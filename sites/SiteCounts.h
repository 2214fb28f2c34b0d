#pragma once

#include <string>

namespace quorlan {

// How many sites the list holds, and how many of them are Up and DOWN; degraded sites are
// Up ones, so they are counted among the Up as well. Sites not probed since the list
// loaded count only among the sites.
struct SiteCounts {
    int sites = 0;
    int up = 0;
    int down = 0;
    int degraded = 0;
    bool operator==(const SiteCounts&) const = default;
};

// "17 Up, 5 DOWN, 1 degraded".
std::string siteCountsText(const SiteCounts& counts);

}  // namespace quorlan
