#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/monitor/MonitorRig.h"

namespace quorlan {
namespace {

using test::MonitorRig;
using test::ScriptedEchoService;
using test::SiteRow;
using std::chrono::milliseconds;

// Each pass as it came, with the samples every site had had by then.
struct PassLog : MonitorEventListener {
    struct Seen {
        PassComplete pass;
        std::map<std::string, int> samplesByAddress;
        std::chrono::nanoseconds lastSampleAt{0};
    };
    void onSample(const ProbeSample& s) override {
        ++samples[s.site.address];
        lastSampleAt = s.at.monotonic;
    }
    void onPassComplete(const PassComplete& p) override { passes.push_back({p, samples, lastSampleAt}); }

    std::map<std::string, int> samples;
    std::chrono::nanoseconds lastSampleAt{0};
    std::vector<Seen> passes;
};

struct PassRig : MonitorRig {
    PassRig(int sitesAtOnce, const std::vector<SiteRow>& sites) {
        load(sites);
        state.settings.sitesAtOnce = static_cast<std::int16_t>(sitesAtOnce);
        state.settings.pingTimeout = 1;
        state.settings.packetsPerSite = 2;
        state.settings.interPacketDelay = 100;
        state.settings.interSiteDelay = 1;
        state.clockText = "Mon Mar 02, 1998 09:15:00";
        applyIntervals();
        events.subscribe(log);
    }
    ~PassRig() { events.unsubscribe(log); }
    std::chrono::nanoseconds now() const { return loop.now(); }

    PassLog log;
};

std::vector<SiteRow> answeringSites(int count, std::uint32_t afterMs) {
    std::vector<SiteRow> rows;
    for (int i = 1; i <= count; ++i)
        rows.push_back({"127.0.9." + std::to_string(i), "Site " + std::to_string(i), ScriptedEchoService::answers(afterMs)});
    return rows;
}

// One visit with one lane: the site delay, then two packets of a packet delay and a 5 ms answer.
constexpr milliseconds OneVisit{1000 + 2 * (100 + 5)};

TEST(PassComplete, OneLaneEndsAPassWithTheLastRowsLastEchoAndBeginsTheNext) {
    PassRig rig(1, answeringSites(3, 5));
    const auto start = rig.now();
    rig.cycle.resume();
    rig.loop.advance(3 * OneVisit.count() - 1);
    EXPECT_TRUE(rig.log.passes.empty()) << "the third row's visit has not ended";
    rig.loop.advance(3 * OneVisit.count() + 1);

    ASSERT_EQ(rig.log.passes.size(), 2u);
    for (const auto& seen : rig.log.passes) {
        EXPECT_EQ(seen.pass.sites, 3);
        EXPECT_EQ(seen.pass.duration, 3 * OneVisit);
        EXPECT_EQ(seen.pass.at.monotonic, seen.lastSampleAt) << "published with the visit's last echo";
        EXPECT_NE(seen.pass.at.wall, WallTime{});
    }
    EXPECT_EQ(rig.log.passes[0].pass.at.monotonic, start + 3 * OneVisit);
    EXPECT_EQ(rig.log.passes[1].pass.at.monotonic, start + 6 * OneVisit);
    for (const auto& [address, n] : rig.log.passes[0].samplesByAddress) EXPECT_EQ(n, 2) << address;
    for (const auto& [address, n] : rig.log.passes[1].samplesByAddress) EXPECT_EQ(n, 4) << address;
}

TEST(PassComplete, ARestartBeginsANewPassThatNeedsEveryRowAgain) {
    PassRig rig(1, answeringSites(3, 5));
    rig.cycle.resume();
    rig.loop.advance(2 * OneVisit.count() + 80);  // two rows done, the third's site delay running
    ASSERT_TRUE(rig.log.passes.empty());
    const auto restart = rig.now();
    rig.cycle.resume();
    // Had the old pass survived, the next row's visit would have completed it.
    rig.loop.advance(OneVisit.count() + 1);
    EXPECT_TRUE(rig.log.passes.empty()) << "rows visited before the restart count for nothing";
    rig.loop.advance(2 * OneVisit.count());

    ASSERT_EQ(rig.log.passes.size(), 1u);
    EXPECT_EQ(rig.log.passes[0].pass.at.monotonic, restart + 3 * OneVisit);
    EXPECT_EQ(rig.log.passes[0].pass.duration, 3 * OneVisit);
}

TEST(PassComplete, SeveralLanesEndThePassOnlyWhenEverySiteIncludingASilentOneIsDone) {
    auto sites = answeringSites(10, 5);
    sites[6].script = ScriptedEchoService::neverAnswers();
    const std::string silent = sites[6].address;
    PassRig rig(4, sites);
    const auto start = rig.now();
    rig.cycle.resume();
    rig.loop.advance(20'000);

    ASSERT_GE(rig.log.passes.size(), 2u);
    auto began = start;
    for (const auto& seen : rig.log.passes) {
        EXPECT_EQ(seen.pass.sites, 10);
        EXPECT_EQ(seen.pass.duration, seen.pass.at.monotonic - began) << "measured from the previous pass's end";
        EXPECT_EQ(seen.pass.at.monotonic, seen.lastSampleAt);
        began = seen.pass.at.monotonic;
    }
    // By the first pass's end every site had its two packets; the silent one two tries each.
    const auto& first = rig.log.passes[0].samplesByAddress;
    ASSERT_EQ(first.size(), 10u);
    for (const auto& s : sites) EXPECT_GE(first.at(s.address), s.address == silent ? 4 : 2) << s.address;
    // The silent site's visit (a site delay, two packets of two 1 s tries) is the longest,
    // and the pass cannot end before it.
    EXPECT_GE(rig.log.passes[0].pass.duration, milliseconds(1000 + 2 * (100 + 2 * 1000)));
}

TEST(PassComplete, NoPassWithoutSiteRows) {
    PassRig rig(1, {});
    rig.cycle.resume();
    rig.loop.advance(10'000);
    PassRig lanes(4, {});
    lanes.cycle.resume();
    lanes.loop.advance(10'000);
    EXPECT_TRUE(rig.log.passes.empty());
    EXPECT_TRUE(lanes.log.passes.empty());
}

// What a single run asks of the cycle: the first visit at once, then only the sites the
// rule has not decided, as often as the rule needs, and word once none is left.
TEST(PassComplete, AfterThePassOnlyUndecidedSitesAreVisitedUntilTheRuleDecidesThem) {
    for (const int lanes : {1, 3}) {
        SCOPED_TRACE("Sites at Once " + std::to_string(lanes));
        auto sites = answeringSites(3, 5);
        sites[1].script = ScriptedEchoService::neverAnswers();
        const std::string silent = sites[1].address;
        PassRig rig(lanes, sites);
        rig.state.settings.downAfter = 3;
        rig.cycle.setFirstVisitAtOnce(true);
        int decided = 0;
        std::map<std::string, int> samplesAtPass;
        struct OnPass : MonitorEventListener {
            std::function<void()> then;
            void onPassComplete(const PassComplete&) override { then(); }
        } onPass;
        onPass.then = [&] {
            if (!samplesAtPass.empty()) return;
            samplesAtPass = rig.log.samples;
            EXPECT_TRUE(rig.cycle.undecided({silent, "Site 2"})) << "one failed visit of three";
            rig.cycle.decideUndecided([&] { ++decided; });
        };
        rig.events.subscribe(onPass);
        rig.cycle.resume();
        rig.loop.advance(110);  // the inter-packet delay and the answer
        EXPECT_EQ(rig.log.samples[sites[0].address], 1) << "no inter-site delay first";
        rig.loop.advance(30'000);
        rig.events.unsubscribe(onPass);

        EXPECT_EQ(decided, 1);
        EXPECT_FALSE(rig.cycle.undecided({silent, "Site 2"}));
        EXPECT_EQ(rig.grid.cell(SiteGrid::Status, 2), "DOWN");
        EXPECT_EQ(rig.log.samples.at(silent), 3 * 2 * 2) << "three visits of two packets of two tries";
        for (const auto& s : sites) {
            if (s.address == silent) continue;
            EXPECT_EQ(rig.log.samples.at(s.address), samplesAtPass.at(s.address)) << s.address;
        }
    }
}

}  // namespace
}  // namespace quorlan
