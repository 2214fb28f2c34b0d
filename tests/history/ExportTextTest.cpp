/*
 * Checks the small text pieces an export is put together from: local times with their offset, both
 * written and parsed, quoted CSV fields, outcome words and milliseconds. The time tests set a zone
 * with ScopedTimeZone before they write or parse, since the expected text depends on it. Most
 * cases are tables of input and expected output run through one loop, and the instants around the
 * two clock changes serve two of the tests.
 */
#include "history/ExportText.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/ScopedTimeZone.h"

namespace quorlan {
namespace {

// This constant and the next are the first millisecond under the new offset, so one millisecond
// less is still under the old one.
constexpr std::int64_t kSummerStartsMs = 1774746000000;  // 2026-03-29T01:00:00Z
constexpr std::int64_t kSummerEndsMs = 1792890000000;    // 2026-10-25T01:00:00Z

// A fresh writer for every call, so no offset cached under one zone can reach a test of another.
std::string iso(std::int64_t ms) {
    IsoTimeWriter writer;
    std::string out;
    writer.append(out, ms);
    return out;
}

TEST(IsoTime, WritesLocalTimeWithItsOffset) {
    struct Case {
        const char* zone;
        std::int64_t ms;
        const char* expected;
    };
    // POSIX zone strings count west as positive, so "IST-5:30" lies east and is written +05:30.
    // The -1 case lies before 1970: it must round down to 23:59:59.999 UTC of the day before,
    // three hours less in its zone, and not towards zero.
    const Case cases[] = {
        {"UTC0", 0, "1970-01-01T00:00:00.000+00:00"},
        {"IST-5:30", 1'800'000'000'123, "2027-01-15T13:30:00.123+05:30"},
        {"<-03>3", -1, "1969-12-31T20:59:59.999-03:00"},
        {"<+0545>-5:45", 1'800'000'000'000, "2027-01-15T13:45:00.000+05:45"},
        {test::CentralEurope, 951'782'400'000, "2000-02-29T01:00:00.000+01:00"},  // a leap day
    };
    for (const Case& c : cases) {
        test::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(iso(c.ms), c.expected) << c.zone;
    }
}

// One writer over a run of times, as an export writes them: its cached offset must not
// outlive a change of the clocks.
TEST(IsoTime, FollowsTheClockChangesWithinOneRun) {
    test::ScopedTimeZone zone(test::CentralEurope);
    IsoTimeWriter writer;
    std::vector<std::string> written;
    // The clock jumps from 01:59:59.999 to 03:00 in March. In October 02:59:59.999 is followed by
    // 02:00, where the offset alone shows that time went on.
    for (const std::int64_t ms : {kSummerStartsMs - 60'001, kSummerStartsMs - 1, kSummerStartsMs,
                                  kSummerStartsMs + 60'000, kSummerEndsMs - 1, kSummerEndsMs}) {
        // append() adds to the string it is given, so every time gets an empty one.
        written.emplace_back();
        writer.append(written.back(), ms);
    }
    EXPECT_EQ(written, (std::vector<std::string>{"2026-03-29T01:58:59.999+01:00", "2026-03-29T01:59:59.999+01:00",
                                                 "2026-03-29T03:00:00.000+02:00", "2026-03-29T03:01:00.000+02:00",
                                                 "2026-10-25T02:59:59.999+02:00", "2026-10-25T02:00:00.000+01:00"}));
}

TEST(IsoTime, ParsesDatesAndTimesInTheirForms) {
    test::ScopedTimeZone zone(test::CentralEurope);
    constexpr std::int64_t midnight = 1797807600000;  // 2026-12-21 local = 2026-12-20T23:00:00Z
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    // 510 minutes are 08:30 local, which is 07:30Z, 09:30+02:00 and 02:30-05 alike. Digits past
    // the millisecond are cut (.123456 gives 123) and missing ones count as zeros (.25 gives 250).
    // An hour without minutes, one-digit months, 24:00 and days the month lacks give no time at
    // all.
    const Case cases[] = {
        {"2026-12-21", midnight},
        {"2026-12-21T08:30", midnight + 510 * 60'000},
        {"2026-12-21 08:30", midnight + 510 * 60'000},
        {"2026-12-21T08:30:15", midnight + 510 * 60'000 + 15'000},
        {"2026-12-21T08:30:15.25", midnight + 510 * 60'000 + 15'250},
        {"2026-12-21T08:30:15,123456", midnight + 510 * 60'000 + 15'123},
        {"2026-12-21T07:30:00Z", midnight + 510 * 60'000},
        {"2026-12-21T09:30:00+02:00", midnight + 510 * 60'000},
        {"2026-12-21T09:30:00+0200", midnight + 510 * 60'000},
        {"2026-12-21T02:30:00-05", midnight + 510 * 60'000},
        {"2026-07-01T12:00", 1782900000000},  // summer time: 10:00Z
        {"2024-02-29", 1709161200000},
        {"2026-02-29", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-04-31", std::nullopt},
        {"2026-12-21T24:00", std::nullopt},
        {"2026-12-21T08:60", std::nullopt},
        {"2026-12-21T08", std::nullopt},
        {"2026-1-5", std::nullopt},
        {"2026-12-21T08:30:00+25:00", std::nullopt},
        {"2026-12-21T08:30:00.", std::nullopt},
        {"2026-12-21x", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseIsoTime(c.text), c.ms) << c.text;
}

TEST(IsoTime, ReadsBackWhatItWrites) {
    for (const char* z : {"UTC0", "IST-5:30", "<-03>3", test::CentralEurope}) {
        test::ScopedTimeZone zone(z);
        // The last millisecond of summer time and the first after it fall in the same repeated
        // local hour; a parser that dropped the offset could not give both back.
        for (const std::int64_t ms : {std::int64_t{0}, kSummerStartsMs - 1, kSummerStartsMs, kSummerEndsMs - 1,
                                      kSummerEndsMs, std::int64_t{1'800'000'000'987}})
            EXPECT_EQ(parseIsoTime(iso(ms)), ms) << z << " " << iso(ms);
    }
}

TEST(CsvField, QuotesWhatWouldBreakTheRecord) {
    // A comma, a quote, CR, LF or a space at either end brings quotes around the field, and quotes
    // inside are doubled. Bytes outside ASCII do not.
    const std::pair<const char*, const char*> cases[] = {
        {"Plant 1", "Plant 1"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},
        {" padded", "\" padded\""},
        {"padded ", "\"padded \""},
        {" both ", "\" both \""},
        {"Zürich", "Zürich"},
        {"=1+2", "=1+2"},
    };
    for (const auto& [field, expected] : cases) {
        std::string out;
        appendCsvField(out, field);
        EXPECT_EQ(out, expected) << field;
    }
}

TEST(ExportText, NamesOutcomesAndRoundTrips) {
    ProbeSample s;
    const std::pair<EchoOutcome, bool> outcomes[] = {{EchoOutcome::Reply, true},
                                                     {EchoOutcome::Reply, false},
                                                     {EchoOutcome::Timeout, false},
                                                     {EchoOutcome::IcmpError, false},
                                                     {EchoOutcome::SendError, false}};
    std::vector<std::string> words;
    for (const auto& [outcome, valid] : outcomes) {
        s.outcome = outcome;
        s.valid = valid;
        words.push_back(outcomeWord(s));
    }
    // The outcome is still SendError from the loop's last turn: the flag takes precedence over it.
    s.unresolved = true;
    words.push_back(outcomeWord(s));
    EXPECT_EQ(words, (std::vector<std::string>{"reply", "bad_reply", "timeout", "icmp_error", "send_error",
                                               "resolve_error"}));
    std::string ms;
    // Three decimals are kept, zeros included, so 42 us becomes 0.042. The last value is the
    // largest 32-bit count of microseconds.
    for (const std::int64_t us : {0LL, 42LL, 1000LL, 1234500LL, 4294967295LL}) {
        appendMilliseconds(ms, us);
        ms += ' ';
    }
    EXPECT_EQ(ms, "0.000 0.042 1.000 1234.500 4294967.295 ");
}

}  // namespace
}  // namespace quorlan
