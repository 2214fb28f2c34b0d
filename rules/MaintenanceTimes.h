#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorlan {

// Why `text` is not cron's five fields (minute, hour, day of month, month, day of week:
// `*`, numbers, ranges, steps, lists, month and day names); "" when it is.
std::string cronProblem(std::string_view text);

// A duration such as "2h", "90m", "1h30m" or "1d" (units w, d, h, m, s), in seconds;
// nothing for anything else or for zero.
std::optional<std::int64_t> durationSeconds(std::string_view text);

// An ISO 8601 date and time, "2027-01-10T22:00", seconds optional, "Z" or "+01:00" after
// it or nothing (local time); a space may stand for the T. Seconds since the epoch, with
// local time read as UTC: enough to order a from and an until written alike.
std::optional<std::int64_t> isoTimeSeconds(std::string_view text);

}  // namespace quorlan
