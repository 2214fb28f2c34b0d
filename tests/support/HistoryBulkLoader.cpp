/*
 * Makes up a monitoring history by formula and writes it to a database. loadHistory goes round by
 * round, one echo of each site per round, and hands the collected echoes over in large batches.
 * Nothing is random, so a test can call bulkEcho with the same plan and get the sample that was
 * written.
 */
#include "tests/support/HistoryBulkLoader.h"

#include <algorithm>
#include <deque>

namespace quorlan::test {

namespace {

constexpr std::size_t kRowsPerTransaction = 100'000;

}  // namespace

std::vector<SiteKey> bulkSites(int count) {
    std::vector<SiteKey> sites;
    for (int i = 0; i < count; ++i)
        sites.push_back({"127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1),
                         "Plant " + std::to_string(i + 1)});
    return sites;
}

ProbeSample bulkEcho(const BulkHistory& plan, const SiteKey& site, int siteIndex, std::int64_t n) {
    ProbeSample s;
    s.site = site;
    // The sites' echoes spread over the interval, as a pass over the list spreads them.
    const std::int64_t offset = plan.everyMs * siteIndex / std::max(1, plan.sites);
    s.at.wall = WallTime(std::chrono::milliseconds(plan.fromMs + n * plan.everyMs + offset));
    s.timeoutMs = 2000;
    s.sentTo = IpAddress::v4(0x0100007fu + (static_cast<std::uint32_t>(siteIndex) << 24));
    // With `lossEvery` 10, echoes 9, 19, 29 and so on are lost.
    if (plan.lossEvery > 0 && n % plan.lossEvery == plan.lossEvery - 1) {
        s.outcome = EchoOutcome::Timeout;
        return s;
    }
    s.outcome = EchoOutcome::Reply;
    s.valid = true;
    s.ttl = 64;
    s.dataSize = 32;
    // Stays within 2,000 to 61,999: echo 1 of site 1 gives 112,648 % 60,000 = 52,648, so 54,648.
    s.roundTripUs = static_cast<std::uint32_t>(2'000 + (n * 7919 + siteIndex * 104'729) % 60'000);
    return s;
}

std::int64_t loadHistory(HistoryDatabase& db, const BulkHistory& plan) {
    const std::vector<SiteKey> sites = bulkSites(plan.sites);
    std::deque<ProbeSample> batch;
    std::int64_t written = 0;
    auto writeBatch = [&] {
        if (!db.write(batch, {}).ok()) return false;
        written += static_cast<std::int64_t>(batch.size());
        batch.clear();
        return true;
    };
    // `everyMs` must be above 0 for `n` to reach the end.
    for (std::int64_t n = 0; plan.fromMs + n * plan.everyMs < plan.toMs; ++n) {
        for (int i = 0; i < plan.sites; ++i) batch.push_back(bulkEcho(plan, sites[static_cast<std::size_t>(i)], i, n));
        // Checked between rounds, so a batch can exceed the limit by part of a round.
        if (batch.size() >= kRowsPerTransaction && !writeBatch()) return -1;
    }
    if (!batch.empty() && !writeBatch()) return -1;
    return written;
}

}  // namespace quorlan::test
