#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "history/HistoryDatabase.h"

namespace quorlan::test {

// A history of many sites over a long span, written straight into the file through the
// store's own statements in large transactions: what weeks of monitoring would leave,
// built in seconds.
struct BulkHistory {
    int sites = 10;
    std::int64_t fromMs = 0;
    std::int64_t toMs = 0;
    std::int64_t everyMs = 1000;  // each site's echoes, one this often
    int lossEvery = 0;            // every n-th echo of a site is lost; 0 for none
};

// The sites' keys: 127.0.x.y addresses, one location each.
std::vector<SiteKey> bulkSites(int count);

// The echo `n` of site `site` as the loader writes it: its time and round trip.
ProbeSample bulkEcho(const BulkHistory& plan, const SiteKey& site, int siteIndex, std::int64_t n);

// Writes the plan's echoes in time order; returns how many, or -1 when a write failed.
std::int64_t loadHistory(HistoryDatabase& db, const BulkHistory& plan);

}  // namespace quorlan::test
