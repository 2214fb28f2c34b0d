/*
 * Runs tracesOfPeriods over a table of down periods and stored traces and checks which DOWN trace
 * and which Up trace each period receives. One helper builds the traces from plain millisecond
 * counts, another flattens a result to a "down/up" text, so a whole case compares as a list of
 * strings.
 */
#include "history/OutageTraces.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quorlan {
namespace {

// outageMs ties the trace to an outage, atMs is its own time. In the first case trace(100, 201,
// "Up", "u") belongs to the period {100, 200} through its 100, although 201 lies after the
// period's end.
StoredTrace trace(std::int64_t outageMs, std::int64_t atMs, const char* status, const char* verdict) {
    StoredTrace t;
    t.outageStart = WallTime(std::chrono::milliseconds(outageMs));
    t.at = WallTime(std::chrono::milliseconds(atMs));
    t.status = statusFromText(status);
    t.trace.verdict = verdict;
    return t;
}

// A side without a trace reads "-", so a missing trace shows up in the comparison and optionals
// are not dereferenced when empty.
std::string verdicts(const OutageTraces& t) {
    return (t.down ? t.down->trace.verdict : "-") + "/" + (t.up ? t.up->trace.verdict : "-");
}

TEST(OutageTraces, EachPeriodTakesTheTracesOfItsOwnOutage) {
    const struct {
        const char* name;
        std::vector<DownPeriod> periods;
        std::vector<StoredTrace> traces;
        std::vector<std::string> expected;
    } cases[] = {
        {"both traces of one outage", {{100, 200}}, {trace(100, 101, "DOWN", "d"), trace(100, 201, "Up", "u")}, {"d/u"}},
        {"still DOWN: no Up trace yet", {{100, 300}}, {trace(100, 101, "DOWN", "d")}, {"d/-"}},
        {"a period the span cuts off began before it", {{0, 50}}, {trace(-500, -499, "DOWN", "d")}, {"d/-"}},
        {"two outages, each its own",
         {{100, 200}, {300, 400}},
         {trace(100, 101, "DOWN", "d1"), trace(100, 201, "Up", "u1"), trace(300, 301, "DOWN", "d2")},
         {"d1/u1", "d2/-"}},
        {"an outage untraced (a storm) borrows nothing from the one before",
         {{100, 200}, {300, 400}},
         {trace(100, 101, "DOWN", "d1")},
         {"d1/-", "-/-"}},
        {"a trace of a later outage is not an earlier period's", {{100, 200}}, {trace(300, 301, "DOWN", "d")}, {"-/-"}},
        {"the latest of one kind wins", {{100, 200}}, {trace(100, 105, "DOWN", "late"), trace(100, 101, "DOWN", "early")},
         {"late/-"}},
    };
    for (const auto& c : cases) {
        const auto got = tracesOfPeriods(c.periods, c.traces);
        // One entry per period is required, also for a period without traces. The size is asserted
        // first because the texts are matched to the periods by position.
        ASSERT_EQ(got.size(), c.periods.size()) << c.name;
        std::vector<std::string> texts;
        for (const auto& t : got) texts.push_back(verdicts(t));
        EXPECT_EQ(texts, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quorlan
