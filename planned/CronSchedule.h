#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorlan {

// When a maintenance window's `every` starts it: cron's five fields, in local time. No cron
// library is packaged for Debian, so this small evaluator is our own (fuzzed in fuzz/).
class CronSchedule {
public:
    // Nothing for a text rules/ would refuse (cronProblem gives the words).
    static std::optional<CronSchedule> parse(std::string_view text);

    // The latest start at or before `at` and no earlier than `at - lookback` (seconds since
    // the epoch). A start on a local time a clock change skips begins where mktime puts it.
    std::optional<std::int64_t> latestStart(std::int64_t at, std::int64_t lookback) const;
    // The first start after `after`, no later than `after + horizon`.
    std::optional<std::int64_t> nextStart(std::int64_t after, std::int64_t horizon) const;

private:
    bool dayMatches(int dayOfMonth, int month, int dayOfWeek) const;

    std::bitset<60> minutes_;
    std::bitset<24> hours_;
    std::bitset<32> daysOfMonth_;
    std::bitset<13> months_;
    std::bitset<7> daysOfWeek_;
    bool anyDayOfMonth_ = true, anyDayOfWeek_ = true;
};

}  // namespace quorlan
