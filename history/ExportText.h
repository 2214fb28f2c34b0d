#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "monitor/MonitorEvents.h"

namespace quorlan {

// Times in ISO 8601 as an export writes them: local time to the millisecond with its
// offset from UTC, "2026-03-29T03:00:00.250+02:00".
class IsoTimeWriter {
public:
    void append(std::string& out, std::int64_t ms);

private:
    // The offset holds over a quarter of an hour once it is the same at both its ends;
    // no zone changes twice within one, so most rows need no look-up of their own.
    std::int64_t cachedFrom_ = 1, cachedTo_ = 0;
    std::int64_t offsetSeconds_ = 0;
};

// Milliseconds since the epoch of an ISO 8601 date ("2026-12-21", local midnight) or date
// and time ("2026-12-21T08:30", seconds and a fraction optional, "T" or a blank between),
// local time unless it ends in "Z" or an offset ("+01:00", "+0100", "-05"); nothing for
// anything else, a day that does not exist included. Digits past the milliseconds are
// dropped.
std::optional<std::int64_t> parseIsoTime(std::string_view text);

// One field of an RFC 4180 record: quoted, its quotes doubled, when it holds a quote, a
// comma, a line break or a blank at either end.
void appendCsvField(std::string& out, std::string_view field);

// What came of an echo, in the words the metrics' failure reasons use: "reply",
// "bad_reply" (a reply that did not echo our data), "timeout", "icmp_error", "send_error",
// "resolve_error" (a name without address: nothing was sent).
const char* outcomeWord(const ProbeSample& sample);

// A round trip in milliseconds to the microsecond: "0.042", "1234.500".
void appendMilliseconds(std::string& out, std::int64_t microseconds);

}  // namespace quorlan
