#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorlan {

// What the metrics server makes of the bytes a connection has sent so far.
struct RequestVerdict {
    enum Kind {
        Incomplete,  // no whole head yet, and nothing wrong in what came
        Metrics,     // GET /metrics: serve the exposition
        StatusPage,  // GET /: the status page, where the program has one
        StatusJson,  // GET /status.json: the same as JSON
        NotFound,    // a well-formed request for anything else
        Bad,         // not HTTP/1.x, or a head over the limit
    };
    Kind kind = Incomplete;
    bool gzip = false;   // Metrics: the client takes gzip
    std::string reason;  // Bad: why, for the answer's body
};

// The most a request head may hold; a scrape's is a few hundred bytes.
constexpr std::size_t kMaxRequestHeadBytes = 8192;

// Judges a request head from its first byte; the answer's status line never depends on the
// client's own protocol text.
RequestVerdict judgeRequest(std::string_view received);

}  // namespace quorlan
