// Feeds arbitrary text to the maintenance windows' cron evaluator, at a moment the input's
// first bytes choose, in a zone with clock changes: what rules/ refuses must not parse, and
// for what parses, a latest start lies within its look-back and a next start within its
// horizon, and a next start is itself the latest start at its own moment.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "planned/CronSchedule.h"
#include "rules/MaintenanceTimes.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "cron_schedule_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint32_t offset = 0;
    if (size >= 4) {
        std::memcpy(&offset, data, 4);
        data += 4;
        size -= 4;
    }
    // Any moment from 2020 to about 2056.
    const std::int64_t at = 1577836800 + static_cast<std::int64_t>(offset % 1136073600u);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto cron = quorlan::CronSchedule::parse(text);
    if (!quorlan::cronProblem(text).empty()) {
        if (cron) fail("a text rules/ refuses parsed");
        return 0;
    }
    if (!cron) fail("a text rules/ takes did not parse");
    constexpr std::int64_t kLookBack = 3 * 86400, kHorizon = 400LL * 86400;
    if (const auto latest = cron->latestStart(at, kLookBack))
        if (*latest > at || *latest < at - kLookBack) fail("a latest start outside its look-back");
    if (const auto next = cron->nextStart(at, kHorizon)) {
        if (*next <= at || *next > at + kHorizon) fail("a next start outside its horizon");
        const auto again = cron->latestStart(*next, 0);
        if (!again || *again != *next) fail("a next start that is not a start");
    }
    return 0;
}
