/*
 * Tests how state changes, samples, traces and root causes become alerts posted to Alertmanager. A
 * fake poster records the parsed JSON and answers through a simulated loop, while the fixture
 * moves that loop's clock and a wall clock together. A typical test makes a channel, feeds it
 * events, lets time pass and reads the posted alerts back. The exact times expected follow from
 * the steps of pass() taken before each event. The tests of URL settings and of JSON text need no
 * channel.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#include "alerts/AlertmanagerChannel.h"
#include "rules/RulesReader.h"
#include "tests/support/SimEventLoop.h"

namespace quorlan {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Records every POST; the test answers each one, or lets the poster answer at once.
class FakePoster : public HttpPoster {
public:
    // One recorded request. done is emptied once the request has been answered.
    struct Post {
        std::string url;
        json alerts;
        Done done;
    };
    void post(const std::string& url, std::string body, Done done) override {
        // The body is parsed on arrival, so text that is not JSON throws here rather than
        // confusing a later check.
        posts.push_back({url, json::parse(body), std::move(done)});
        if (autoStatus >= 0) answerLast(autoStatus);
    }
    // Answers the newest post only. A second call for the same post does nothing, because its
    // callback has been taken.
    void answerLast(long status) {
        Post& p = posts.back();
        if (!p.done) return;
        HttpAnswer a;
        a.status = status;
        if (status == 0) a.error = "Failed to connect to 127.0.0.1 port 9: Connection refused";
        // The callback is handed to the loop instead of being called here, so the channel is not
        // re-entered from inside its own call to post().
        loopPost(std::exchange(p.done, nullptr), a);
    }
    // Alerts posted (empty pings left out), oldest first.
    std::vector<json> alerts() const {
        std::vector<json> out;
        for (const Post& p : posts)
            for (const json& a : p.alerts) out.push_back(a);
        return out;
    }
    // Must be set before the first answer; the fixture's constructor does it.
    std::function<void(Done, HttpAnswer)> loopPost;
    long autoStatus = 200;  // the answer to every post: 0 no connection, -1 none yet
    std::vector<Post> posts;
};

// Keeps every firing set it is given.
struct RecordedFiring : FiringRecord {
    void keep(const std::vector<AmAlert>& firing) override { kept.push_back(firing); }
    std::vector<std::vector<AmAlert>> kept;
};

const SiteKey kGate{"10.0.0.1", "Gate"};
const SiteKey kShop{"10.0.0.2", "Shop"};

// Holds the clocks, the poster and the told lines that a channel's callbacks reach. Channels are
// locals of the tests, so they are gone before these members are.
class AlertmanagerChannelTest : public ::testing::Test {
protected:
    AlertmanagerChannelTest() {
        poster.loopPost = [this](HttpPoster::Done done, HttpAnswer a) { loop.post([done, a] { done(a); }); };
    }

    // Builds a channel with vantage "v1" and evidence made from the site's address. The wall clock
    // is passed as a function, so the channel reads the time as pass() has left it.
    std::unique_ptr<AlertmanagerChannel> make(std::vector<std::string> urls = {"http://127.0.0.1:9093/api/v2/alerts"},
                                              OutboxRules rules = {}, const SiteRules* siteRules = nullptr,
                                              FiringRecord* record = nullptr) {
        return std::make_unique<AlertmanagerChannel>(AlertmanagerDeps{
            loop, poster, std::move(urls), "v1", [this] { return wall; },
            [](const SiteKey& s) { return "timeout from " + s.address; },
            [this](const std::string& text) { told.push_back(text); }, record, rules, siteRules});
    }
    EventTime at() const { return {loop.now(), wall}; }
    // Moves both clocks by the same step. The wall goes first, so whatever runs during advance()
    // already sees the time at the end of the step; one long pass is therefore not the same as
    // several short ones.
    void pass(std::chrono::milliseconds d) {
        wall += d;
        loop.advance(d.count());
        // Answers come on turns of their own, and may start the next post.
        for (int i = 0; i < 4; ++i) loop.runReady();
    }
    // Takes the statuses as texts; "" means not visited yet, as after a start.
    StateChange change(const SiteKey& site, std::string from, std::string to) {
        StateChange c;
        c.site = site;
        c.at = at();
        c.oldStatus = statusFromText(from);
        c.newStatus = statusFromText(to);
        return c;
    }
    ProbeSample sample(const SiteKey& site, bool valid) {
        ProbeSample s;
        s.site = site;
        s.at = at();
        s.valid = valid;
        return s;
    }

    test::SimEventLoop loop;
    FakePoster poster;
    WallTime wall = WallTime(std::chrono::seconds(1'700'000'000));  // 2023-11-14T22:13:20Z
    // The lines the channel wrote for the user, oldest first.
    std::vector<std::string> told;
};

TEST_F(AlertmanagerChannelTest, ADownSiteFiresWithItsLabelsThenGainsItsPathAndEndsWhenUp) {
    auto channel = make();
    loop.runReady();
    ASSERT_EQ(poster.posts.size(), 1u) << "an empty post tells whether Alertmanager answers";
    EXPECT_EQ(poster.posts[0].alerts, json::array());
    EXPECT_EQ(channel->figures()->up[0].load(), 1);

    // A good sample first, so that the failure a second later is clearly where the outage begins.
    channel->onSample(sample(kGate, true));
    pass(1s);
    channel->onSample(sample(kGate, false));  // 22:13:21, the outage's first failure
    pass(2s);
    channel->onSample(sample(kGate, false));
    // DOWN is told at 22:13:23, two seconds after the first failure; startsAt below must be the
    // failure's 22:13:21, not this moment.
    channel->onStateChange(change(kGate, "Up", "DOWN"));
    pass(1ms);
    std::vector<json> alerts = poster.alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]["labels"], (json{{"alertname", "QuorlanSiteDown"}, {"address", "10.0.0.1"},
                                         {"location", "Gate"}, {"vantage", "v1"}}))
        << "group and parent are left out while empty";
    EXPECT_EQ(alerts[0]["annotations"], (json{{"summary", "Gate is DOWN"}, {"evidence", "timeout from 10.0.0.1"}}));
    EXPECT_EQ(alerts[0]["startsAt"], "2023-11-14T22:13:21.000Z");
    // The post goes out at 22:13:23.001, after steps of 1 s, 2 s and 1 ms; four minutes on from
    // there gives this time.
    EXPECT_EQ(alerts[0]["endsAt"], "2023-11-14T22:17:23.001Z") << "four minutes after the post";

    TraceTaken trace;
    trace.site = kGate;
    trace.status = SiteStatus::Down;
    trace.trace.verdict = "no answer beyond hop 2 (10.0.2.1)";
    // A trace that arrives after the alert has fired posts the alert again with the path added.
    // Its start must stay the same.
    channel->onTrace(trace);
    pass(1ms);
    alerts = poster.alerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1]["annotations"]["path"], "no answer beyond hop 2 (10.0.2.1)");
    EXPECT_EQ(alerts[1]["startsAt"], alerts[0]["startsAt"]);

    pass(10s);
    channel->onStateChange(change(kGate, "DOWN", "Up"));
    pass(1ms);
    alerts = poster.alerts();
    ASSERT_EQ(alerts.size(), 3u);
    // Alertmanager tells alerts apart by their labels, so an end with different labels would leave
    // the first alert firing.
    EXPECT_EQ(alerts[2]["labels"], alerts[0]["labels"]);
    // The steps add up to 13.002 s after 22:13:20, the moment Up was told; the later 1 ms that
    // sends the post does not count.
    EXPECT_EQ(alerts[2]["endsAt"], "2023-11-14T22:13:33.002Z") << "ends when it is told Up";
    EXPECT_EQ(channel->firing(), 0u);
    EXPECT_TRUE(told.empty());
}

// Only news is posted, as only news is notified: a first Up after a start is none.
TEST_F(AlertmanagerChannelTest, OnlyNewsFiresAndEachSiteOfAStormIsItsOwnAlert) {
    auto channel = make();
    channel->onStateChange(change(kGate, "", "Up"));
    channel->onStateChange(change(kShop, "", "Up"));
    pass(1s);
    EXPECT_TRUE(poster.alerts().empty());
    // Fifty sites change within one turn of the loop. Each must become an alert, with no summary
    // in place of them.
    for (int i = 0; i < 50; ++i) channel->onStateChange(change({"10.1.0." + std::to_string(i), "R"}, "Up", "DOWN"));
    channel->onStateChange(change(kGate, "", "DOWN"));  // a first DOWN is news
    pass(1ms);
    EXPECT_EQ(poster.alerts().size(), 51u);
    // The first of the two is the empty post made at the start; the other carries all 51 alerts.
    EXPECT_EQ(poster.posts.size(), 2u) << "one turn's alerts in one post";
    EXPECT_EQ(channel->firing(), 51u);
}

TEST_F(AlertmanagerChannelTest, FiringAlertsArePostedEveryMinuteWithTheirEndMovedOnUntilTheyEnd) {
    auto channel = make();
    channel->onStateChange(change(kGate, "Up", "DOWN"));
    pass(1ms);
    ASSERT_EQ(poster.alerts().size(), 1u);
    // One repeat interval. The new end is four minutes after the repeat: 22:14:20.001 becomes
    // 22:18:20.001.
    pass(60s);
    std::vector<json> alerts = poster.alerts();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[1]["startsAt"], alerts[0]["startsAt"]);
    EXPECT_EQ(alerts[1]["endsAt"], "2023-11-14T22:18:20.001Z");
    channel->onStateChange(change(kGate, "DOWN", "Up"));
    pass(1ms);
    const std::size_t afterEnd = poster.alerts().size();
    // Long enough for three repeats, had the alert still been firing.
    pass(180s);
    EXPECT_EQ(poster.alerts().size(), afterEnd) << "an ended alert is not posted again";
}

// Alertmanager away: the failed posts are retried with backoff, the latest state of each
// alert waits, and the resolution arrives when it answers again. Told once each way.
TEST_F(AlertmanagerChannelTest, AnEndWhileAlertmanagerIsAwayArrivesWhenItAnswers) {
    auto channel = make();
    // Set before the loop first turns, so the channel gets no good answer until the status is
    // changed below.
    poster.autoStatus = 0;
    channel->onStateChange(change(kGate, "Up", "DOWN"));
    pass(1ms);
    EXPECT_EQ(channel->figures()->up[0].load(), 0);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "Alertmanager at http://127.0.0.1:9093 did not take the alerts (Failed to connect to "
                       "127.0.0.1 port 9: Connection refused); they wait and are sent when it answers.");
    channel->onStateChange(change(kGate, "DOWN", "Up"));
    // Counted after the failure and before any retry, so that only retries add to it.
    const std::size_t before = poster.posts.size();
    pass(1s);
    pass(2s);
    pass(4s);
    EXPECT_EQ(poster.posts.size(), before + 3) << "retried after 1, 2 and 4 s";
    // The fourth retry, after 8 s, still fails; the answer is switched to 200 only afterwards, so
    // the retry due after 16 s is the one that succeeds.
    pass(8s);
    poster.autoStatus = 200;
    pass(16s);
    EXPECT_EQ(channel->figures()->up[0].load(), 1);
    const json last = poster.alerts().back();
    EXPECT_EQ(last["labels"]["alertname"], "QuorlanSiteDown");
    // The end is the time Up was told, 1 ms into the test, although it is delivered about 31 s
    // later.
    EXPECT_EQ(last["endsAt"], "2023-11-14T22:13:20.001Z") << "the resolution, not the firing state";
    EXPECT_EQ(channel->waiting(), 0u);
    // Five failed attempts and one recovery make two lines, not six.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], "Alertmanager at http://127.0.0.1:9093 takes the alerts again.");
}

TEST_F(AlertmanagerChannelTest, BeyondTheQueuesBoundAlertsAreDroppedCountedAndToldOnce) {
    OutboxRules rules;
    rules.mostQueued = 3;
    auto channel = make({"http://127.0.0.1:9093/api/v2/alerts"}, rules);
    poster.autoStatus = 0;
    // Lets the first post fail, so the alerts below have to wait in the queue instead of leaving
    // at once.
    pass(1ms);
    for (int i = 0; i < 5; ++i) channel->onStateChange(change({"10.1.0." + std::to_string(i), "R"}, "Up", "DOWN"));
    for (int i = 5; i < 7; ++i) channel->onStateChange(change({"10.1.0." + std::to_string(i), "R"}, "Up", "DOWN"));
    pass(1ms);
    EXPECT_EQ(channel->waiting(), 3u);
    // Seven alerts came and three fit, so four were dropped.
    EXPECT_EQ(channel->figures()->dropped.load(), 4u);
    // told also holds the line about the failed connection, so only lines naming the dropped
    // counter are counted.
    const auto queueTold = std::count_if(told.begin(), told.end(), [](const std::string& t) {
        return t.find("quorlan_alertmanager_dropped_total") != std::string::npos;
    });
    EXPECT_EQ(queueTold, 1);
}

// What a previous run left firing: the site's first Up ends it though it is no news; a
// first DOWN carries it on unchanged; a site the list no longer holds ends it.
TEST_F(AlertmanagerChannelTest, RestoredAlertsEndAtTheFirstUpOrGoOnWhenStillDown) {
    auto channel = make();
    pass(1ms);
    const SiteKey gone{"10.0.0.9", "Gone"};
    std::vector<AmAlert> before;
    for (const SiteKey& s : {kGate, kShop, gone}) {
        AmAlert a;
        a.name = "QuorlanSiteDown";
        a.site = s;
        a.summary = s.location + " is DOWN";
        a.startsAt = WallTime(std::chrono::seconds(1'699'999'000));
        before.push_back(a);
    }
    channel->restore(before);
    pass(1ms);
    EXPECT_EQ(poster.alerts().size(), 3u) << "posted again at once, so they stay in effect";
    // Forgets the three restored posts, so that what follows shows only what the list and the
    // first results cause.
    poster.posts.clear();

    channel->listLoaded({kGate, kShop});
    channel->onStateChange(change(kGate, "", "Up"));
    channel->onStateChange(change(kShop, "", "DOWN"));
    pass(1ms);
    // Keyed by address, so the checks do not depend on the order of the posts.
    std::map<std::string, json> byAddress;
    for (const json& a : poster.alerts()) byAddress[a["labels"]["address"]] = a;
    ASSERT_EQ(byAddress.size(), 2u) << "the DOWN one is not posted anew";
    EXPECT_EQ(byAddress["10.0.0.1"]["endsAt"], "2023-11-14T22:13:20.002Z");
    EXPECT_EQ(byAddress["10.0.0.9"]["endsAt"], "2023-11-14T22:13:20.002Z");
    EXPECT_EQ(channel->firing(), 1u);
    pass(60s);
    ASSERT_FALSE(poster.alerts().empty());
    // The restored start is 1,000 s before the test's clock: 22:13:20 less 16 min 40 s.
    EXPECT_EQ(poster.alerts().back()["startsAt"], "2023-11-14T21:56:40.000Z") << "the outage keeps its start";
}

// The rules file's group and parent label the alert from its firing to its end, even when
// the rules change in between: the end must match what fired.
TEST_F(AlertmanagerChannelTest, GroupAndParentComeFromTheRulesInForceWhenItFires) {
    MonitorSettings ini;
    SiteRules siteRules(ini);
    // Replaces the rules in force. A failed ASSERT leaves only this lambda, not the test around
    // it.
    const auto put = [&](const std::string& yaml) {
        const RulesParse parsed = parseRules(yaml);
        ASSERT_FALSE(parsed.hasErrors());
        siteRules.put(resolveRules(parsed.document, {{kGate.address, kGate.location}, {kShop.address, kShop.location}}),
                      "r.yaml");
    };
    put("groups:\n  - name: North\n    match: [10.0.0.2]\n    parent: 10.0.0.1\n");
    auto channel = make({"http://127.0.0.1:9093/api/v2/alerts"}, {}, &siteRules);
    channel->onStateChange(change(kShop, "Up", "DOWN"));
    channel->onStateChange(change(kGate, "Up", "DOWN"));
    pass(1ms);
    // The shop moves to another group, with no parent, while its alert is firing.
    put("groups:\n  - name: South\n    match: [10.0.0.2]\n");
    channel->onStateChange(change(kShop, "DOWN", "Up"));
    pass(1ms);
    const std::vector<json> alerts = poster.alerts();
    ASSERT_EQ(alerts.size(), 3u);
    const json& gate = alerts[0];  // a post holds its alerts in the order of their sites
    const json& shop = alerts[1];
    EXPECT_EQ(shop["labels"]["group"], "North");
    EXPECT_EQ(shop["labels"]["parent"], "10.0.0.1");
    EXPECT_FALSE(gate["labels"].contains("group")) << "a site in no group has no group label";
    EXPECT_EQ(alerts[2]["labels"], shop["labels"]);
    EXPECT_EQ(alerts[2]["endsAt"], "2023-11-14T22:13:20.001Z") << "ended when told Up";
}

// The firing set goes to the record at most once a second, and back through a text that
// a later run reads; what the record says fires is posted again by that run.
TEST_F(AlertmanagerChannelTest, TheFiringSetIsKeptOnceASecondAndReadBackByTheNextRun) {
    RecordedFiring record;
    {
        auto channel = make({"http://127.0.0.1:9093/api/v2/alerts"}, {}, nullptr, &record);
        for (int i = 0; i < 50; ++i) channel->onStateChange(change({"10.1.0." + std::to_string(i), "R"}, "Up", "DOWN"));
        pass(10ms);
        channel->onStateChange(change({"10.1.0.0", "R"}, "DOWN", "Up"));
        EXPECT_TRUE(record.kept.empty()) << "not within the second";
        pass(1s);
        ASSERT_EQ(record.kept.size(), 1u);
        // Fifty fired and one has ended; its end was already taken, so it needs no keeping.
        EXPECT_EQ(record.kept[0].size(), 49u);
        // The channel goes out of scope before the loop turns again, so this end is still unsent
        // and must reach the record.
        channel->onStateChange(change({"10.1.0.1", "R"}, "DOWN", "Up"));
    }
    ASSERT_EQ(record.kept.size(), 2u) << "what changed since is kept as the channel goes";
    const std::vector<AmAlert> back = firingFromRecord(firingRecordText(record.kept[1]));
    EXPECT_EQ(back, record.kept[1]);

    poster.posts.clear();
    auto next = make();
    // The new run learns that this site is Up before it knows of the old alert, so restore() has
    // to end the alert itself.
    next->onStateChange(change({"10.1.0.2", "R"}, "", "Up"));  // before the record is read
    const std::string restoredAt = rfc3339(wall);
    next->restore(back);
    pass(1ms);
    std::size_t ended = 0, firing = 0;
    for (const json& a : poster.alerts()) ++(a["endsAt"] == restoredAt ? ended : firing);
    EXPECT_EQ(ended, 2u) << "the end still queued when the channel went, and the site already seen Up";
    EXPECT_EQ(firing, 47u);
    // A damaged record gives an empty set rather than an exception.
    EXPECT_TRUE(firingFromRecord("not json").empty());
}

// An end Alertmanager has not taken when the program goes is kept and posted by the next.
TEST_F(AlertmanagerChannelTest, AnEndNotYetTakenIsKeptForTheNextRun) {
    RecordedFiring record;
    poster.autoStatus = 0;
    {
        auto channel = make({"http://127.0.0.1:9093/api/v2/alerts"}, {}, nullptr, &record);
        channel->onStateChange(change(kGate, "Up", "DOWN"));
        pass(10ms);
        channel->onStateChange(change(kGate, "DOWN", "Up"));
        // Past the one-second limit on keeping, and the post has been refused all along.
        pass(1s);
    }
    ASSERT_FALSE(record.kept.empty());
    const std::vector<AmAlert> back = firingFromRecord(firingRecordText(record.kept.back()));
    ASSERT_EQ(back.size(), 1u);
    ASSERT_TRUE(back[0].endsAt.has_value());

    poster.autoStatus = 200;
    poster.posts.clear();
    auto next = make();
    next->restore(back);
    pass(1ms);
    ASSERT_EQ(poster.alerts().size(), 1u);
    // The end was told 10 ms into the test. The new run starts more than a second later and must
    // not replace it with its own time.
    EXPECT_EQ(poster.alerts()[0]["endsAt"], "2023-11-14T22:13:20.010Z") << "the end as it was";
    EXPECT_EQ(next->firing(), 0u);
}

TEST_F(AlertmanagerChannelTest, EachUrlHasItsOwnQueueAndState) {
    poster.autoStatus = 0;
    auto channel = make({"http://127.0.0.1:9093/api/v2/alerts", "http://127.0.0.1:9094/api/v2/alerts"});
    // Both first posts fail here, which puts each URL into its wait of one second.
    pass(1ms);
    poster.posts.clear();
    // Alertmanager would answer from now on, but a new alert does not cut the wait short.
    poster.autoStatus = 200;
    channel->onStateChange(change(kGate, "Up", "DOWN"));
    pass(1ms);
    EXPECT_EQ(poster.posts.size(), 0u) << "both wait for their retry";
    pass(1s);
    // One post per URL, each with the same single alert, so neither queue took it from the other.
    ASSERT_EQ(poster.posts.size(), 2u);
    EXPECT_EQ(poster.posts[0].alerts.size(), 1u);
    EXPECT_EQ(poster.posts[1].alerts.size(), 1u);
    EXPECT_NE(poster.posts[0].url, poster.posts[1].url);
    EXPECT_EQ(channel->figures()->urls, (std::vector<std::string>{"http://127.0.0.1:9093", "http://127.0.0.1:9094"}));
}

TEST(AlertmanagerUrls, ACommaSeparatedSettingGivesEachPostUrlOnce) {
    const struct {
        const char* setting;
        std::vector<std::string> urls;
    } cases[] = {
        {"", {}},
        {" , ", {}},
        {"http://am:9093", {"http://am:9093/api/v2/alerts"}},
        {"http://am:9093/, http://am2:9093//", {"http://am:9093/api/v2/alerts", "http://am2:9093/api/v2/alerts"}},
        {"http://am:9093,http://am:9093/", {"http://am:9093/api/v2/alerts"}},
    };
    for (const auto& c : cases) EXPECT_EQ(alertmanagerPostUrls(c.setting), c.urls) << c.setting;
}

TEST(AlertmanagerJson, TimesAreUtcWithMillisecondsAndTextIsUtf8) {
    AmAlert a;
    a.name = "QuorlanSiteDown";
    // Byte FC is ü in Latin-1 and becomes the two bytes C3 BC in UTF-8. JSON text has to be UTF-8,
    // so the raw byte could not be sent as it is.
    a.site = {"10.0.0.1", "Z\xfcrich"};  // Latin-1, as a DAT file may hold it
    a.summary = "Z\xfcrich is DOWN";
    a.startsAt = WallTime(std::chrono::milliseconds(1'700'000'000'123));
    a.endsAt = WallTime(std::chrono::milliseconds(1'700'000'060'000));
    // The alert has an end of its own, and that is what must be written, not the epoch time passed
    // here.
    const json j = json::parse(alertsJson({a}, "berlin", WallTime{}));
    EXPECT_EQ(j[0]["labels"]["location"], "Z\xc3\xbcrich");
    EXPECT_EQ(j[0]["annotations"]["summary"], "Z\xc3\xbcrich is DOWN");
    EXPECT_EQ(j[0]["startsAt"], "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(j[0]["endsAt"], "2023-11-14T22:14:20.000Z");
    // An alert without a path leaves the annotation out instead of sending it empty.
    EXPECT_FALSE(j[0]["annotations"].contains("path"));
}

// A site behind its DOWN parent is not pushed; the parent's alert carries how many sit behind
// it, posted again as the count changes. A root cause is an alert of its own until it ends.
TEST_F(AlertmanagerChannelTest, ParentsCarryTheirCountAndARootCauseIsItsOwnAlert) {
    MonitorSettings ini;
    SiteRules rules(ini);
    SiteParents parents(rules);
    parents.setSites({kGate, kShop});
    parents.setUsualPath(kShop, {"10.0.0.1", "10.0.0.2"}, 1000);  // the shop sits behind the gate
    BehindNews behind({loop, parents, {}});
    auto channel = make();
    channel->behindWith(&behind);
    // The behind-tracker hears each change before the channel does, so when the shop's DOWN
    // reaches the channel, the gate is already known to be DOWN in front of it.
    for (const StateChange& c : {change(kGate, "Up", "DOWN"), change(kShop, "Up", "DOWN")}) {
        behind.onStateChange(c);
        channel->onStateChange(c);
    }
    // Comes in the same turn as the changes, so the count travels in the gate's first post instead
    // of needing a second.
    channel->behindCountChanged(behind.countOf(kGate));
    pass(1ms);
    std::vector<json> alerts = poster.alerts();
    ASSERT_EQ(alerts.size(), 1u) << "the gate with its count, in one post; the shop never";
    EXPECT_EQ(alerts[0]["labels"]["address"], "10.0.0.1");
    EXPECT_EQ(alerts[0]["annotations"]["behind"], "1");
    EXPECT_EQ(channel->firing(), 1u);

    RootCause cause{"10.99.1.1", "10.99.2.2", {{"10.5.0.1", "A"}, {"10.5.0.2", "B"}, {"10.5.0.3", "C"}}, true};
    channel->rootCause(cause);
    pass(1ms);
    alerts = poster.alerts();
    ASSERT_EQ(alerts.size(), 2u);
    // A root cause is labelled with the address of the last hop that answers; no location is
    // given, as the hop is not a listed site.
    EXPECT_EQ(alerts[1]["labels"], (json{{"alertname", "QuorlanRootCause"}, {"address", "10.99.1.1"}, {"vantage", "v1"}}));
    EXPECT_EQ(alerts[1]["annotations"]["summary"],
              "3 sites DOWN beyond 10.99.1.1, the last hop that answers (their paths went on to 10.99.2.2)");
    EXPECT_EQ(alerts[1]["annotations"]["behind"], "3");
    // The hop's address alone picks the alert to end.
    channel->rootCauseEnded("10.99.1.1");
    pass(1ms);
    alerts = poster.alerts();
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(alerts[2]["labels"], alerts[1]["labels"]);
    EXPECT_EQ(alerts[2]["endsAt"], "2023-11-14T22:13:20.002Z") << "ended";
    // The gate's own alert is still firing; ending the root cause must not touch it.
    EXPECT_EQ(channel->firing(), 1u);
}

}  // namespace
}  // namespace quorlan
