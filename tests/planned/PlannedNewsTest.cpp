/*
 * Checks which news of a site is told while silences, maintenance windows and acknowledgements
 * hold it back. run() plays a script step by step: PlannedModel says whether a site is held at
 * that moment, and HeldNews decides whether a change is told now, told when the hold ends, or not
 * told at all. The other tests take cron schedules, single windows and the rules for a valid hold
 * by themselves. All of them run in one fixed time zone, because windows start by the local clock
 * and two nights of the year are an hour shorter or longer.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "planned/CronSchedule.h"
#include "planned/HeldNews.h"
#include "planned/PlannedModel.h"
#include "tests/support/ScopedTimeZone.h"

namespace quorlan {
namespace {

// Local time is Berlin's for these tests: CET in winter, CEST in summer.
class PlannedOnBerlinTime : public ::testing::Test {
    // The conversions below read the process's zone, so it has to stay set for the whole test
    // body.
    test::ScopedTimeZone zone_{"CET-1CEST,M3.5.0,M10.5.0/3"};
};

// Text that can't be read fails the test and gives 0, so the rest still runs. An offset such as
// +01:00 may follow the time; in the night when an hour is repeated it says which of the two is
// meant.
std::int64_t local(const char* text) {
    const auto t = localIsoSeconds(text);
    EXPECT_TRUE(t) << text;
    return t.value_or(0);
}

std::string localText(std::int64_t at) {
    const std::time_t t = static_cast<std::time_t>(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    // The offset is written too, so that 02:30 in summer time and 02:30 in winter time are
    // different texts.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M%z", &tm);
    return text;
}

// `text` has to be a valid selector, since the result is read without a check.
Selector selector(const char* text) {
    std::string why;
    return *textSelector(text, why);
}

Selector group(const char* name) {
    Selector s;
    s.kind = Selector::Kind::Group;
    s.text = name;
    return s;
}

Hold silence(std::vector<Selector> scope, const char* from, const char* until) {
    return {HoldKind::Silence, 1, std::move(scope), local(from), local(until), "firmware", "ana", ""};
}

// `every` is a cron line for the starts and `length` a duration such as "2h", counted from each
// start.
MaintenanceRule window(const char* every, const char* length, std::vector<Selector> scope) {
    MaintenanceRule rule;
    rule.name = "nightly";
    rule.every = every;
    rule.duration = length;
    rule.match = std::move(scope);
    return rule;
}

// One moment of a script: a site's change, an acknowledgement of it, a rules reload that
// moves it into a group, or only time passing.
struct Step {
    const char* at;
    std::string site;
    // `to` matters for Change only and `group` for Regroup only. Tick is the default, so a step
    // with nothing but a time lets time pass.
    enum { Change, Ack, AckDegraded, Regroup, Tick } what = Tick;
    SiteStatus to = SiteStatus::Up;
    std::string group = {};
};

Step down(const char* at, std::string site) { return {at, std::move(site), Step::Change, SiteStatus::Down}; }
Step up(const char* at, std::string site) { return {at, std::move(site), Step::Change, SiteStatus::Up}; }
Step tick(const char* at) { return {at, ""}; }

struct Case {
    const char* name;
    std::vector<Hold> silences;
    std::vector<MaintenanceRule> maintenance;
    std::vector<Step> script;
    std::vector<std::string> told;  // "SITE DOWN at TIME" / "SITE Up at TIME"
};

// Runs a script against the model the way the programs do: each moment, acknowledgements
// learn the site's status first, then a site whose hold is over is told what it missed,
// then the change is judged.
std::vector<std::string> run(const Case& c) {
    // 600 seconds are the ten minutes a site has to stay Up before its acknowledgement ends.
    PlannedModel model(600);
    model.setSilences(c.silences);
    model.setMaintenance(c.maintenance);
    HeldNews news;
    // Only these three are looked at for the end of a hold, so scripts have to keep to them. None
    // is in a group at first.
    std::map<std::string, std::string> groups = {{"a", ""}, {"b", ""}, {"c", ""}};
    // The sites that were held at the latest step; a hold's end shows as a site that is in here
    // and no longer held.
    std::set<std::string> held;
    std::vector<std::string> told;
    // The facts are put together afresh on each call, so a Regroup counts from the step it happens
    // in.
    const auto heldNow = [&](const std::string& site, std::int64_t at) {
        SiteFacts facts;
        facts.address = site;
        facts.group = groups[site];
        return model.holdOn(facts, at).has_value();
    };
    for (const Step& step : c.script) {
        const std::int64_t at = local(step.at);
        // Comes before any question whether the site is held: a DOWN ends the acknowledgement of a
        // degraded site, and only then is that same DOWN told.
        if (step.what == Step::Change) model.noteStatus(step.site, step.to, at);
        // The hold has no scope of its own, as the site is named in the call; it would end after a
        // day.
        if (step.what == Step::Ack || step.what == Step::AckDegraded)
            model.acknowledge(step.site, step.what == Step::AckDegraded,
                              {HoldKind::Ack, 0, {}, at, at + 86400, "known", "ana", ""});
        if (step.what == Step::Regroup) groups[step.site] = step.group;
        // Acknowledgements that are over have to go first, or the site would still look held at
        // this step.
        model.expire(at);
        for (const auto& [site, g] : groups) {
            // erase() gives 1 only for a site that was held until now, so released() is asked once
            // for each hold that ends, and it answers only if there is something the user missed.
            if (heldNow(site, at)) {
                held.insert(site);
            } else if (held.erase(site)) {
                if (const auto status = news.released(site))
                    told.push_back(site + " " + statusText(*status) + " at " + localText(at) + " (end)");
            }
        }
        // judge() sees every change, held or not, because a later released() needs to know what
        // was kept back. It runs after the loop above, so a change at the very moment a hold ends
        // is not mixed up with the news from inside the hold.
        if (step.what == Step::Change && news.judge(step.site, step.to, heldNow(step.site, at)))
            told.push_back(step.site + " " + statusText(step.to) + " at " + localText(at));
    }
    return told;
}

TEST_F(PlannedOnBerlinTime, HoldsKeepBackTheStartOfAFaultNeverItsEnd) {
    // A hold covers its start but not its end: with a silence until 11:00, the tick at 10:59 tells
    // nothing and the one at 11:00 does. In the flapping case the site is Up for 3 and then 9
    // minutes, too short to end the acknowledgement, so those DOWNs stay untold. From 10:16 it is
    // Up for ten minutes, the acknowledgement ends at 10:26, and the DOWN at 10:30 is told.
    const std::vector<Case> cases = {
        {"nothing held: every change is told",
         {},
         {},
         {down("2027-01-04T10:00", "a"), up("2027-01-04T10:05", "a")},
         {"a DOWN at 2027-01-04T10:00+0100", "a Up at 2027-01-04T10:05+0100"}},
        {"DOWN and back inside a silence: never told",
         {silence({selector("a")}, "2027-01-04T10:00", "2027-01-04T11:00")},
         {},
         {down("2027-01-04T10:10", "a"), up("2027-01-04T10:20", "a"), tick("2027-01-04T11:00"),
          tick("2027-01-04T11:30")},
         {}},
        {"DOWN before the silence, Up inside it: the recovery is told",
         {silence({selector("a")}, "2027-01-04T10:00", "2027-01-04T11:00")},
         {},
         {down("2027-01-04T09:50", "a"), up("2027-01-04T10:10", "a"), tick("2027-01-04T11:00")},
         {"a DOWN at 2027-01-04T09:50+0100", "a Up at 2027-01-04T10:10+0100"}},
        {"DOWN inside and still DOWN after: told once, at the end",
         {silence({selector("a")}, "2027-01-04T10:00", "2027-01-04T11:00")},
         {},
         {down("2027-01-04T10:10", "a"), up("2027-01-04T10:20", "a"), down("2027-01-04T10:30", "a"),
          tick("2027-01-04T10:59"), tick("2027-01-04T11:00"), tick("2027-01-04T11:01")},
         {"a DOWN at 2027-01-04T11:00+0100 (end)"}},
        {"DOWN before and after: nothing new to tell at the end",
         {silence({selector("a")}, "2027-01-04T10:00", "2027-01-04T11:00")},
         {},
         {down("2027-01-04T09:00", "a"), tick("2027-01-04T10:30"), tick("2027-01-04T11:00")},
         {"a DOWN at 2027-01-04T09:00+0100"}},
        {"overlapping silences: held until the last one ends; other sites told",
         {silence({selector("a")}, "2027-01-04T10:00", "2027-01-04T11:00"),
          silence({selector("10.0.0.0/8"), selector("a")}, "2027-01-04T10:30", "2027-01-04T12:00")},
         {},
         {down("2027-01-04T10:10", "a"), down("2027-01-04T10:15", "b"), tick("2027-01-04T11:00"),
          tick("2027-01-04T12:00")},
         {"b DOWN at 2027-01-04T10:15+0100", "a DOWN at 2027-01-04T12:00+0100 (end)"}},
        {"a cron window across midnight",
         {},
         {window("30 23 * * *", "2h", {selector("a")})},
         {down("2027-01-04T23:20", "b"), down("2027-01-05T00:30", "a"), up("2027-01-05T01:20", "a"),
          down("2027-01-05T01:25", "a"), tick("2027-01-05T01:29"), tick("2027-01-05T01:30")},
         {"b DOWN at 2027-01-04T23:20+0100", "a DOWN at 2027-01-05T01:30+0100 (end)"}},
        {"a cron window across the change to summer time lasts its two hours of elapsed time",
         {},
         {window("30 1 * * *", "2h", {selector("a")})},
         // 01:30 CET and two hours later is 04:30 CEST: the clock skips 02:00-03:00.
         {down("2027-03-28T04:20", "a"), tick("2027-03-28T04:29"), tick("2027-03-28T04:30")},
         {"a DOWN at 2027-03-28T04:30+0200 (end)"}},
        {"a cron window across the change to winter time",
         {},
         {window("30 1 * * *", "2h", {selector("a")})},
         // 01:30 CEST and two hours later is 02:30 CET: the clock repeats 02:00-03:00.
         {down("2027-10-31T01:40", "a"), tick("2027-10-31T02:29+01:00"), tick("2027-10-31T02:30+01:00")},
         {"a DOWN at 2027-10-31T02:30+0100 (end)"}},
        {"a flapping site stays acknowledged until Up for ten minutes",
         {},
         {},
         {down("2027-01-04T10:00", "a"), {"2027-01-04T10:01", "a", Step::Ack}, up("2027-01-04T10:02", "a"),
          down("2027-01-04T10:05", "a"), up("2027-01-04T10:06", "a"), down("2027-01-04T10:15", "a"),
          up("2027-01-04T10:16", "a"), tick("2027-01-04T10:26"), down("2027-01-04T10:30", "a")},
         {"a DOWN at 2027-01-04T10:00+0100", "a Up at 2027-01-04T10:02+0100", "a DOWN at 2027-01-04T10:30+0100"}},
        {"an acknowledgement of a degraded site is ended by a DOWN, which is told",
         {},
         {},
         {{"2027-01-04T10:00", "a", Step::AckDegraded}, down("2027-01-04T10:05", "a")},
         {"a DOWN at 2027-01-04T10:05+0100"}},
        {"a silence of a group covers a site that joins the group by a reload",
         {silence({group("south")}, "2027-01-04T10:00", "2027-01-04T11:00")},
         {},
         {down("2027-01-04T10:10", "c"), up("2027-01-04T10:12", "c"),
          {"2027-01-04T10:15", "c", Step::Regroup, SiteStatus::Up, "south"}, down("2027-01-04T10:20", "c"),
          tick("2027-01-04T11:00")},
         {"c DOWN at 2027-01-04T10:10+0100", "c Up at 2027-01-04T10:12+0100",
          "c DOWN at 2027-01-04T11:00+0100 (end)"}},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c), c.told) << c.name;
}

TEST_F(PlannedOnBerlinTime, CronStartsFollowTheLocalClock) {
    struct StartCase {
        const char* every;
        const char* at;
        // Empty where no start lies within the day before. On the Saturday at noon the latest one
        // was Friday 03:40, more than 32 hours back.
        std::optional<const char*> latest;  // within a day
        const char* next;
    };
    // A start at the very moment asked about counts as the latest, not as the next. 5/15 stands
    // for minutes 5, 20, 35 and 50, so at 10:36 the neighbours are 10:35 and 10:50. Where both a
    // day of the month and a weekday are given, either is enough.
    const std::vector<StartCase> cases = {
        {"0 22 * * *", "2027-01-04T21:59", "2027-01-03T22:00+0100", "2027-01-04T22:00+0100"},
        {"0 22 * * *", "2027-01-04T22:00", "2027-01-04T22:00+0100", "2027-01-05T22:00+0100"},
        {"*/20 3 * * mon-fri", "2027-01-09T12:00", std::nullopt, "2027-01-11T03:00+0100"},  // a Saturday
        {"5/15 * * * *", "2027-01-04T10:36", "2027-01-04T10:35+0100", "2027-01-04T10:50+0100"},
        {"0 0 1 * sun", "2027-01-03T00:30", "2027-01-03T00:00+0100", "2027-01-10T00:00+0100"},  // 1st or a Sunday
        {"0 2 * * *", "2027-07-01T02:00", "2027-07-01T02:00+0200", "2027-07-02T02:00+0200"},
    };
    for (const StartCase& c : cases) {
        const auto cron = CronSchedule::parse(c.every);
        ASSERT_TRUE(cron) << c.every;
        const auto latest = cron->latestStart(local(c.at), 86400);
        // Compared as text, so a failure shows readable times, and a missing start equals only a
        // missing one.
        EXPECT_EQ(latest ? std::optional<std::string>(localText(*latest)) : std::nullopt,
                  c.latest ? std::optional<std::string>(*c.latest) : std::nullopt)
            << c.every << " at " << c.at;
        // Seven days are just enough for the weekly case, from Sunday 00:30 to the next Sunday
        // 00:00.
        const auto next = cron->nextStart(local(c.at), 7 * 86400);
        ASSERT_TRUE(next) << c.every;
        EXPECT_EQ(localText(*next), c.next) << c.every << " after " << c.at;
    }
    EXPECT_TRUE(CronSchedule::parse("5/3377 2 * * *")) << "a step beyond the field, as the rules file takes it";
    // Minutes end at 59, and the next line has four fields where five are needed.
    EXPECT_FALSE(CronSchedule::parse("61 * * * *"));
    EXPECT_FALSE(CronSchedule::parse("* * * *"));
}

TEST_F(PlannedOnBerlinTime, HoldsThatCannotStandAreRefused) {
    Hold h = silence({selector("a")}, "2027-01-04T10:00", "2027-01-04T11:00");
    EXPECT_EQ(holdProblem(h), "");
    // Each bad hold is a copy of the good one with a single thing changed, so each problem has one
    // cause.
    Hold backwards = h;
    backwards.end = backwards.start - 60;
    Hold endless = h;
    // One second over the longest time allowed.
    endless.end = h.start + kLongestHoldSeconds + 1;
    Hold nobody = h;
    nobody.scope.clear();
    EXPECT_EQ(holdProblem(backwards), "its end is not after its start");
    EXPECT_EQ(holdProblem(endless), "it lasts longer than 90 days");
    EXPECT_EQ(holdProblem(nobody), "it covers no site");
    PlannedModel model;
    // The model leaves out the holds that can't stand, so one of the three remains.
    model.setSilences({h, backwards, endless});
    EXPECT_EQ(model.silences().size(), 1u);
    // A window of a from and an until in local time, in effect from its start until its end.
    MaintenanceRule once;
    // No cron line here: a window of `from` and `until` happens once.
    once.match = {selector("a")};
    once.from = "2027-03-28T01:00";
    once.until = "2027-03-28T04:00";
    EXPECT_FALSE(maintenanceAt(once, local("2027-03-28T00:59")));
    ASSERT_TRUE(maintenanceAt(once, local("2027-03-28T01:00")));
    // From 01:00 to 04:00 by the clock, but only two hours pass, because the hour from 02:00 is
    // skipped that night.
    EXPECT_EQ(maintenanceAt(once, local("2027-03-28T01:00"))->end - local("2027-03-28T01:00"), 2 * 3600);
    EXPECT_FALSE(maintenanceAt(once, local("2027-03-28T04:00")));
    // The third argument looks ahead by that many seconds. At noon the day before, the start is 13
    // hours away and so within the day.
    EXPECT_TRUE(maintenanceAt(once, local("2027-03-27T12:00"), 86400)) << "planned within the next day";
}

}  // namespace
}  // namespace quorlan
