/*
 * Feeds a table of raw request heads, whole, partial and malformed, to judgeRequest and checks the
 * kind, the gzip flag and the reason it returns for each.
 */
#include <gtest/gtest.h>

#include "metrics/HttpRequestHead.h"

namespace quorlan {
namespace {

TEST(JudgeRequest, TellsScrapesOtherRequestsGarbageAndHeadsStillComing) {
    using K = RequestVerdict::Kind;
    struct Case {
        const char* name;
        // A std::string with an explicit length where needed: the case of raw bytes contains
        // zeros, which would end a C string early.
        std::string received;
        // A head without its end is Incomplete only while it is small. The unfinished line of 5 +
        // 9000 = 9005 bytes is past 8 KiB (8192), so it is Bad.
        K kind;
        // True only where Accept-Encoding, in whatever letter case, offers gzip; a weight of q=0
        // counts as a refusal.
        bool gzip;
    } cases[] = {
        {"a scrape", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", K::Metrics, false},
        {"a scrape with a query", "GET /metrics?x=1 HTTP/1.0\r\n\r\n", K::Metrics, false},
        {"bare line ends", "GET /metrics HTTP/1.1\nHost: x\n\n", K::Metrics, false},
        {"gzip offered", "GET /metrics HTTP/1.1\r\naccept-ENCODING: deflate, gzip;q=0.5\r\n\r\n", K::Metrics, true},
        {"gzip refused", "GET /metrics HTTP/1.1\r\nAccept-Encoding: gzip;q=0\r\n\r\n", K::Metrics, false},
        {"gzip in another header", "GET /metrics HTTP/1.1\r\nUser-Agent: gzip\r\n\r\n", K::Metrics, false},
        {"another path", "GET /metrics/x HTTP/1.1\r\n\r\n", K::NotFound, false},
        {"HEAD", "HEAD /metrics HTTP/1.1\r\n\r\n", K::NotFound, false},
        {"half a line", "GET /metr", K::Incomplete, false},
        {"a line, no end of head", "GET /metrics HTTP/1.1\r\nHost: x\r\n", K::Incomplete, false},
        {"another protocol", "BREW /pot HTTP/HTCPCP/1.0\r\n\r\n", K::Bad, false},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", K::Bad, false},
        {"no version", "GET /metrics\r\n\r\n", K::Bad, false},
        {"bytes", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\n", 12), K::Bad, false},
        {"a line over 8 KiB", "GET /" + std::string(9000, 'a'), K::Bad, false},
        {"a head over 8 KiB", "GET /metrics HTTP/1.1\r\nX: " + std::string(9000, 'a'), K::Bad, false},
    };
    for (const Case& c : cases) {
        const RequestVerdict v = judgeRequest(c.received);
        EXPECT_EQ(v.kind, c.kind) << c.name;
        EXPECT_EQ(v.gzip, c.gzip) << c.name;
        // A reason is given exactly when the verdict is Bad; Incomplete and NotFound must leave it
        // empty.
        EXPECT_EQ(v.reason.empty(), c.kind != K::Bad) << c.name << ": " << v.reason;
    }
}

}  // namespace
}  // namespace quorlan
