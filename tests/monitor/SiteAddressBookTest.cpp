#include "monitor/SiteAddressBook.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <map>

#include "monitor/MonitorCycle.h"
#include "tests/monitor/MonitorRig.h"
#include "tests/support/FakeNameResolver.h"

namespace quorlan {
namespace {

using test::ScriptedEchoService;
using test::SiteRow;

IpAddress v4(const char* dotted) { return IpAddress::v4(::inet_addr(dotted)); }

Resolution found(std::vector<IpAddress> addresses, int ttlSeconds) {
    Resolution r;
    r.status = Resolution::Status::Found;
    r.addresses = std::move(addresses);
    r.ttl = std::chrono::seconds(ttlSeconds);
    return r;
}

Resolution failed(const std::string& reason) {
    Resolution r;
    r.status = Resolution::Status::Failed;
    r.reason = reason;
    return r;
}

// The cycle, its lanes and the probe sharing one book, as the session puts them together.
struct NamedRig : MonitorEventListener {
    test::SimEventLoop loop;
    ScriptedEchoService echo{loop};
    test::FakeNameResolver resolver{loop};
    ProgramState state;
    SiteGrid grid;
    WindowTimers timers{loop};
    test::FakeStatusPanels panels;
    test::FakeLogLines log;
    test::HookedShell window;
    MonitorEventStream events;
    SiteAddressBook book{resolver, loop, [this] { return state.settings.addressFamily; }};
    EchoProbe probe{echo, state};
    MonitorCycle cycle{MonitorDeps{state, grid, timers, panels, log, window, probe, loop, &events, &book}};
    std::vector<ProbeSample> samples;
    std::vector<AddressChange> changes;
    std::vector<std::string> episodes;  // "up", "down: <reason>"

    NamedRig(int sitesAtOnce = 1) {
        state.settings.sitesAtOnce = static_cast<std::int16_t>(sitesAtOnce);
        state.settings.pingTimeout = 1;
        state.settings.packetsPerSite = 3;
        state.settings.interPacketDelay = 100;
        state.settings.interSiteDelay = 1;
        timers.packetTimer->setInterval(100);
        timers.siteTimer->setInterval(1000);
        probe.useAddressBook(&book);
        book.setEvents(&events);
        events.subscribe(*this);
    }
    void onSample(const ProbeSample& s) override { samples.push_back(s); }
    void onAddressChange(const AddressChange& c) override { changes.push_back(c); }
    void onResolverChange(const ResolverChange& c) override { episodes.push_back(c.up ? "up" : "down: " + c.reason); }

    void load(const std::vector<SiteRow>& sites) {
        grid.setCell(0, 0, "IP Address");
        int row = 1;
        for (const SiteRow& s : sites) {
            grid.setCell(SiteGrid::Address, row, s.address);
            grid.setCell(SiteGrid::Location, row, s.location);
            ++row;
        }
        grid.setRowCount(row);
        grid.setFixedRows(1);
        cycle.resume();
    }
    std::vector<std::string> sentToOf(const std::string& address) const {
        std::vector<std::string> out;
        for (const auto& s : samples)
            if (s.site.address == address) out.push_back(s.unresolved ? "-" : toString(s.sentTo));
        return out;
    }
};

TEST(SiteAddressBook, NamesGoToTheirAddressAndEverySampleSaysWhere) {
    NamedRig rig;
    rig.resolver.answer("gw.example", found({v4("10.0.0.5"), v4("10.0.0.6")}, 60));
    rig.echo.script("10.0.0.5", ScriptedEchoService::answers());
    rig.echo.script("10.0.0.1", ScriptedEchoService::answers());
    rig.load({{"gw.example", "Gateway"}, {"10.0.0.1", "Plain"}});
    rig.loop.advance(6000);

    for (const auto& [address, used] : {std::pair{"gw.example", "10.0.0.5"}, std::pair{"10.0.0.1", "10.0.0.1"}}) {
        const auto sent = rig.sentToOf(address);
        EXPECT_GE(sent.size(), 3u) << address;
        EXPECT_EQ(std::count(sent.begin(), sent.end(), used), static_cast<std::ptrdiff_t>(sent.size())) << address;
    }
    EXPECT_EQ(rig.grid.cell(SiteGrid::Status, 1), "Up");
    EXPECT_EQ(rig.grid.cell(SiteGrid::Status, 2), "Up");
    EXPECT_EQ(rig.echo.sentTo("10.0.0.6"), 0) << "the first address of the answer is the one used";
    EXPECT_EQ(rig.book.describe("gw.example"), "Address in use: 10.0.0.5");
    EXPECT_EQ(rig.book.describe("10.0.0.1"), "");
}

// A name that does not exist, or that never resolved, fails its visits with the
// resolver's words and sends nothing; other sites go on.
TEST(SiteAddressBook, ANameWithoutAddressFailsItsVisitsWithTheReason) {
    const struct {
        const char* name;
        Resolution answer;
        std::string evidence;
    } cases[] = {
        {"no such name", Resolution{Resolution::Status::NotFound, {}, {}, "name not found"},
         "name not found: gw.example"},
        {"resolver never reached", failed("no DNS server answered in time"),
         "cannot resolve gw.example: no DNS server answered in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NamedRig rig;
        rig.resolver.answer("gw.example", c.answer);
        rig.echo.script("10.0.0.1", ScriptedEchoService::answers());
        rig.load({{"gw.example", "Gateway"}, {"10.0.0.1", "Plain"}});
        rig.loop.advance(8000);
        EXPECT_EQ(rig.grid.cell(SiteGrid::Status, 1), "DOWN");
        EXPECT_EQ(rig.grid.cell(SiteGrid::Status, 2), "Up");
        ASSERT_FALSE(rig.sentToOf("gw.example").empty());
        for (const auto& s : rig.samples)
            if (s.site.address == "gw.example") {
                EXPECT_TRUE(s.unresolved);
                EXPECT_EQ(s.detail, c.evidence);
            }
        EXPECT_EQ(rig.echo.sent().size(), static_cast<std::size_t>(rig.echo.sentTo("10.0.0.1")));
        EXPECT_EQ(rig.book.describe("gw.example"), "") << "the evidence says it";
    }
}

// A record that changes is followed once its TTL has run out, at the end of a visit:
// every visit goes to one address, and the change is one event per site of the name.
TEST(SiteAddressBook, AChangedRecordIsFollowedBetweenVisitsWithOneEventPerSite) {
  for (const int lanes : {1, 2}) {  // one visit after another, and both sites' visits side by side
    SCOPED_TRACE(lanes);
    NamedRig rig(lanes);
    rig.resolver.answer("gw.example", found({v4("10.0.0.5")}, 5));
    rig.echo.script("10.0.0.5", ScriptedEchoService::answers());
    rig.echo.script("10.0.0.6", ScriptedEchoService::answers());
    rig.load({{"gw.example", "North"}, {"gw.example", "South"}});
    rig.loop.advance(3000);
    rig.resolver.answer("gw.example", found({v4("10.0.0.6")}, 5));
    rig.loop.advance(20000);

    ASSERT_EQ(rig.changes.size(), 2u);
    for (const auto& c : rig.changes) {
        EXPECT_EQ(c.oldAddress, v4("10.0.0.5"));
        EXPECT_EQ(c.newAddress, v4("10.0.0.6"));
    }
    EXPECT_EQ(rig.changes[0].site.location, "North");
    EXPECT_EQ(rig.changes[1].site.location, "South");
    // Samples of one visit (three packets, in order) share their address.
    std::map<std::string, std::vector<std::string>> byLocation;
    for (const auto& s : rig.samples) byLocation[s.site.location].push_back(toString(s.sentTo));
    for (auto& [location, sent] : byLocation) {
        ASSERT_EQ(sent.size() % 3, 0u) << location;
        for (std::size_t i = 0; i < sent.size(); i += 3) {
            EXPECT_EQ(sent[i], sent[i + 1]) << location << " visit " << i / 3;
            EXPECT_EQ(sent[i], sent[i + 2]) << location << " visit " << i / 3;
        }
        EXPECT_EQ(sent.back(), "10.0.0.6") << location;
    }
    const std::string tip = rig.book.describe("gw.example");
    EXPECT_EQ(tip.rfind("Address changed from 10.0.0.5 to 10.0.0.6 at ", 0), 0u) << tip;
    EXPECT_NE(tip.find("\nAddress in use: 10.0.0.6"), std::string::npos) << tip;
  }
}

// While the resolver fails, the last good address stays in use for an hour, said to be
// stale; after that the name's visits fail with the resolver's reason.
TEST(SiteAddressBook, AFailingResolverKeepsTheLastAddressForAnHour) {
    NamedRig rig;
    rig.state.settings.packetsPerSite = 1;
    rig.resolver.answer("gw.example", found({v4("10.0.0.5")}, 5));
    rig.echo.script("10.0.0.5", ScriptedEchoService::answers());
    rig.load({{"gw.example", "Gateway"}});
    rig.loop.advance(2000);
    rig.resolver.answer("gw.example", failed("no DNS server answered in time"));
    rig.loop.advance(60'000);
    EXPECT_EQ(rig.grid.cell(SiteGrid::Status, 1), "Up");
    EXPECT_EQ(rig.samples.back().sentTo, v4("10.0.0.5"));
    EXPECT_EQ(rig.samples.back().staleNote, "stale address of gw.example: no DNS server answered in time");
    EXPECT_EQ(rig.book.describe("gw.example"), "Address in use: 10.0.0.5 (stale: no DNS server answered in time)");

    rig.loop.advance(3600'000);
    EXPECT_EQ(rig.grid.cell(SiteGrid::Status, 1), "DOWN");
    EXPECT_TRUE(rig.samples.back().unresolved);
    EXPECT_EQ(rig.samples.back().detail, "cannot resolve gw.example: no DNS server answered in time");

    // An answer again: the name is followed as before.
    rig.resolver.answer("gw.example", found({v4("10.0.0.5")}, 5));
    rig.loop.advance(20'000);
    EXPECT_EQ(rig.grid.cell(SiteGrid::Status, 1), "Up");
    EXPECT_EQ(rig.samples.back().staleNote, "");
}

// The resolver is down once lookups of two names fail with no answer between, or of the
// list's only name, and up at its next answer ("no such name" too): one event each per
// episode, however many names and lookups. One name failing among others that answer is
// that name's trouble.
TEST(SiteAddressBook, TheResolversEpisodesAreOneEventEach) {
    const struct {
        const char* name;
        std::vector<std::string> names;
        std::vector<std::string> failing;  // from the 10th second to the 70th
        std::vector<std::string> told;
    } cases[] = {
        {"every name fails", {"a.example", "b.example", "c.example"}, {"a.example", "b.example", "c.example"},
         {"up", "down: no DNS server answered in time", "up"}},
        {"one name of three fails", {"a.example", "b.example", "c.example"}, {"b.example"}, {"up"}},
        {"the only name fails", {"a.example"}, {"a.example"}, {"up", "down: no DNS server answered in time", "up"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NamedRig rig(3);
        rig.state.settings.packetsPerSite = 1;
        std::vector<SiteRow> rows;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            const std::string ip = "10.0.0." + std::to_string(i + 5);
            rig.resolver.answer(c.names[i], found({v4(ip.c_str())}, 5));
            rig.echo.script(ip, ScriptedEchoService::answers());
            rows.push_back({c.names[i], "Site " + std::to_string(i)});
        }
        rig.load(rows);
        rig.loop.advance(10'000);
        for (const std::string& name : c.failing) rig.resolver.answer(name, failed("no DNS server answered in time"));
        rig.loop.advance(60'000);
        // The server answers again, though not for names it does not know.
        Resolution noSuchName;
        noSuchName.status = Resolution::Status::NotFound;
        for (const std::string& name : c.failing) rig.resolver.answer(name, noSuchName);
        rig.loop.advance(20'000);
        EXPECT_EQ(rig.episodes, c.told);
        EXPECT_GT(rig.resolver.asked().size(), 3 * c.names.size()) << "each name was looked up many times";
    }
}

// The book alone on simulated time: a name answered once at the start, then visits begun
// and ended by hand, so that when the address is let go can be told to the millisecond.
struct StaleRig {
    static constexpr const char* Name = "gw.example";
    test::SimEventLoop loop;
    test::FakeNameResolver resolver{loop};
    SiteAddressBook book{resolver, loop, [] { return AddressFamily::Any; }};

    StaleRig() {
        resolver.answer(Name, found({v4("10.0.0.5")}, 5));
        book.load({{Name, "Gateway"}});
        loop.runReady();  // the good answer, at 0 ms
        resolver.answer(Name, failed("no DNS server answered in time"));
    }
    // Moves the clock to `ms` after the good answer.
    void at(std::int64_t ms) { loop.advance(ms - loop.elapsedMs()); }
    // A visit ends: its TTL having run out, the name is looked up again and answered now.
    void visitEnds() {
        book.visitBegins(Name);
        book.visitEnded(Name);
        loop.runReady();
    }
    AddressLookup lookup() {
        std::optional<AddressLookup> got;
        book.lookup(Name, std::chrono::milliseconds(1000), [&](const AddressLookup& a) { got = a; });
        EXPECT_TRUE(got.has_value()) << "an answered name is told at once";
        return got.value_or(AddressLookup{});
    }
};

// A failed answer keeps the last good address while it is at most an hour old, and lets it
// go after; nothing here asks for the address, so the answer alone decides.
TEST(SiteAddressBook, AFailedAnswerLetsAnAddressGoOnceItIsOlderThanAnHour) {
    StaleRig rig;
    rig.at(5'000);
    rig.visitEnds();
    EXPECT_EQ(rig.book.describe(StaleRig::Name), "Address in use: 10.0.0.5 (stale: no DNS server answered in time)");

    rig.at(3600'000);  // exactly an hour: still kept
    rig.visitEnds();
    ASSERT_EQ(rig.book.addressOf(StaleRig::Name), v4("10.0.0.5"));
    EXPECT_EQ(rig.resolver.asked().size(), 3u);

    rig.at(3605'000);  // the next failed answer, past the hour
    rig.visitEnds();
    EXPECT_EQ(rig.resolver.asked().size(), 4u);
    EXPECT_EQ(rig.book.addressOf(StaleRig::Name), std::nullopt);
    EXPECT_EQ(rig.book.describe(StaleRig::Name), "");
    EXPECT_EQ(rig.lookup().failure, "cannot resolve gw.example: no DNS server answered in time");
}

// A resolver that fails once and then never answers again: the address is let go when it
// is asked for past the hour, with the last failure's words.
TEST(SiteAddressBook, AKeptAddressAskedForPastTheHourIsLetGoThoughNoAnswerCame) {
    StaleRig rig;
    rig.at(5'000);
    rig.visitEnds();  // failed: kept, stale
    rig.resolver.hold();
    rig.at(10'000);
    rig.visitEnds();  // asked, and never answered
    ASSERT_EQ(rig.resolver.asked().size(), 3u);

    rig.at(3600'000);
    AddressLookup a = rig.lookup();
    EXPECT_EQ(a.address, v4("10.0.0.5")) << "exactly an hour old: still kept";
    EXPECT_TRUE(a.stale);

    rig.at(3600'001);
    a = rig.lookup();
    EXPECT_EQ(a.address, std::nullopt);
    EXPECT_FALSE(a.stale);
    EXPECT_EQ(a.failure, "cannot resolve gw.example: no DNS server answered in time");
    EXPECT_EQ(rig.book.describe(StaleRig::Name), "");
}

// A visit to a name whose first answer has not come waits for it, up to the ping timeout.
TEST(SiteAddressBook, AVisitWaitsForTheFirstAnswerUpToThePingTimeout) {
    NamedRig rig;
    rig.state.settings.packetsPerSite = 1;
    rig.resolver.answer("gw.example", found({v4("10.0.0.5")}, 60));
    rig.echo.script("10.0.0.5", ScriptedEchoService::answers());
    rig.resolver.hold();
    rig.load({{"gw.example", "Gateway"}});
    rig.loop.advance(1100 + 1000);  // the site delay, the packet delay, one timeout
    ASSERT_FALSE(rig.samples.empty());
    EXPECT_EQ(rig.samples.front().detail, "cannot resolve gw.example: no answer within the ping timeout");

    // Held past the visit's try, the answer still counts for the next try.
    rig.samples.clear();
    rig.loop.advance(500);
    rig.resolver.release();
    rig.loop.advance(5000);
    ASSERT_FALSE(rig.samples.empty());
    EXPECT_EQ(rig.samples.back().sentTo, v4("10.0.0.5"));
    EXPECT_TRUE(rig.samples.back().valid);
}

// Names resolve at load, at most 64 at once; the rest follow as answers come.
TEST(SiteAddressBook, AtMost64LookupsAtOnce) {
    NamedRig rig(/*sitesAtOnce=*/256);
    std::vector<SiteRow> sites;
    for (int i = 0; i < 200; ++i) sites.push_back({"host" + std::to_string(i) + ".example", "Site"});
    rig.resolver.hold();
    rig.load(sites);
    EXPECT_EQ(rig.resolver.asked().size(), 64u);
    rig.resolver.release(/*stayHeld=*/true);
    rig.loop.runReady();
    EXPECT_EQ(rig.resolver.asked().size(), 128u);
    rig.resolver.release();
    rig.loop.advance(10);
    EXPECT_EQ(rig.resolver.asked().size(), 200u);
}

// A long list is read over several turns; a list loaded after it forgets the names it
// lacks, and a name visited before its part of the list was read is looked up at once.
TEST(SiteAddressBook, ALongListIsReadInPartsAndANewListForgetsTheRest) {
    NamedRig rig;
    std::vector<SiteKey> sites;
    for (int i = 0; i < 2500; ++i) sites.push_back({"host" + std::to_string(i) + ".example", "Site"});
    Resolution r{Resolution::Status::Found, {IpAddress::v4(0x0100007f)}, std::chrono::seconds(60), ""};
    for (const auto& s : sites) rig.resolver.answer(s.address, r);
    rig.book.load(sites);
    std::optional<AddressLookup> early;
    rig.book.lookup("host2400.example", std::chrono::milliseconds(1000), [&](const AddressLookup& a) { early = a; });
    rig.loop.advance(100);
    ASSERT_TRUE(early.has_value());
    EXPECT_TRUE(early->address.has_value()) << early->failure;
    for (const char* name : {"host0.example", "host1999.example", "host2499.example"})
        EXPECT_EQ(rig.book.describe(name), "Address in use: 127.0.0.1") << name;

    rig.book.load({sites[5]});
    rig.loop.advance(100);
    EXPECT_EQ(rig.book.describe("host5.example"), "Address in use: 127.0.0.1");
    EXPECT_EQ(rig.book.describe("host2499.example"), "") << "forgotten with the old list";
    EXPECT_EQ(std::count(rig.resolver.asked().begin(), rig.resolver.asked().end(), "host2400.example"), 1)
        << "looked up once, not again when its part was read";
}

// Looked up again when the TTL runs out, but never sooner than 5 s (an /etc/hosts answer
// has TTL 0) nor later than an hour.
TEST(SiteAddressBook, TheTtlIsKeptBetweenFiveSecondsAndAnHour) {
    const struct {
        int ttl;
        std::int64_t runMs;
        std::size_t lookupsAtMost, lookupsAtLeast;
    } cases[] = {
        {0, 60'000, 13, 6},           // every 5 s plus a visit's length, not every visit
        {7200, 3 * 3600'000, 4, 3},   // an hour apart, not two
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ttl);
        NamedRig rig;
        rig.state.settings.packetsPerSite = 1;
        rig.resolver.answer("gw.example", found({v4("10.0.0.5")}, c.ttl));
        rig.echo.script("10.0.0.5", ScriptedEchoService::answers());
        rig.load({{"gw.example", "Gateway"}});
        for (std::int64_t t = 0; t < c.runMs; t += 60'000) rig.loop.advance(std::min<std::int64_t>(60'000, c.runMs - t));
        EXPECT_LE(rig.resolver.asked().size(), c.lookupsAtMost);
        EXPECT_GE(rig.resolver.asked().size(), c.lookupsAtLeast);
    }
}

// The family setting filters the answer, and a change of it looks every name up again.
TEST(SiteAddressBook, TheAddressFamilyPicksTheAddress) {
    const auto v6 = *parseIpv6("2001:db8::5");
    const struct {
        AddressFamily family;
        std::string used;
    } cases[] = {
        {AddressFamily::Any, "2001:db8::5"},
        {AddressFamily::IPv4, "10.0.0.5"},
        {AddressFamily::IPv6, "2001:db8::5"},
    };
    for (const auto& c : cases) {
        NamedRig rig;
        rig.state.settings.addressFamily = c.family;
        rig.resolver.answer("gw.example", found({v6, v4("10.0.0.5")}, 60));
        rig.load({{"gw.example", "Gateway"}});
        rig.loop.advance(1200);
        const auto used = rig.book.addressOf("gw.example");
        ASSERT_TRUE(used.has_value());
        EXPECT_EQ(toString(*used), c.used);
    }
}

}  // namespace
}  // namespace quorlan
