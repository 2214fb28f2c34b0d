/*
 * Fills an exposition with samples for 2,000 sites, serves it on the loopback address and scrapes
 * it 200 times in turn. Server and client share one process, so memory kept by either counts in
 * the resident size read after the first scrape and again after the last.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <fstream>

#include "metrics/MetricsExposition.h"
#include "metrics/MetricsServer.h"
#include "tests/support/HttpClient.h"

namespace quorlan {
namespace {

// The second number in statm is the resident set in pages, hence the page size. An unreadable file
// leaves both numbers 0 and gives 0 bytes.
long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Scrapes leave nothing behind: after the first, 199 more add no memory beyond a small
// margin (a server whose every thread kept its own heap of a scrape's size grew about
// 16 MB a scrape here).
TEST(MetricsMemory, TwoHundredScrapesOfTwoThousandSitesKeepTheMemoryOfTheFirst) {
    MetricsExposition exposition("1.0");
    std::vector<SiteKey> sites;
    for (int i = 0; i < 2000; ++i)
        sites.push_back({"10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                         "Branch office " + std::to_string(i)});
    exposition.listLoaded(sites);
    for (const SiteKey& site : sites) {
        ProbeSample s;
        s.site = site;
        s.sentTo = IpAddress::v4(::inet_addr(site.address.c_str()));
        // Each site gets round trips of 700, 1400, 2100, 2800 and 3500 microseconds, then one
        // timeout.
        for (int r = 1; r <= 5; ++r) {
            s.outcome = EchoOutcome::Reply;
            s.valid = true;
            s.roundTripUs = static_cast<std::uint32_t>(r * 700);
            exposition.onSample(s);
        }
        s.valid = false;
        s.outcome = EchoOutcome::Timeout;
        exposition.onSample(s);
    }
    MetricsServerStart started = startMetricsServer("127.0.0.1:0", exposition);
    ASSERT_TRUE(started.server) << started.error;
    const int port = started.server->port();

    const test::HttpResponse first = test::httpGet("127.0.0.1", port, "/metrics");
    ASSERT_EQ(first.status, 200);
    const std::size_t size = first.body.size();
    const long afterFirst = residentBytes();
    // Odd scrapes ask for gzip and even ones for plain text, and only the plain body can be
    // searched for the site count.
    for (int i = 1; i < 200; ++i) {
        const test::HttpResponse r =
            test::httpGet("127.0.0.1", port, "/metrics", i % 2 ? "Accept-Encoding: gzip\r\n" : "");
        ASSERT_EQ(r.status, 200) << "scrape " << i;
        if (i % 2 == 0) {
            ASSERT_NE(r.body.find("quorlan_sites 2000"), std::string::npos) << "scrape " << i << " whole";
        }
    }
    const long grown = residentBytes() - afterFirst;
    // 24 MiB, or 25,165,824 bytes, for all 199 scrapes together.
    constexpr long kMargin = 24L << 20;
    EXPECT_LT(grown, kMargin) << "grown by " << grown / 1024 << " KiB over 199 scrapes of "
                              << size / 1024 << " KiB";
}

}  // namespace
}  // namespace quorlan
