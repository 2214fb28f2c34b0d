/*
 * Runs the monitor cycle against scripted echoes on a simulated clock and checks what listeners of
 * its event stream are told. A Recorder turns samples and state changes into lines of text, so one
 * comparison covers both their content and their order. The tests that use a rig load the sites
 * and set the state before applyIntervals and resume, and then move the loop forward, since the
 * replies arrive only as its clock advances. The last test needs no rig: it publishes empty
 * samples straight into a stream to check how its list of listeners behaves.
 */
#include "monitor/MonitorEvents.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/monitor/MonitorRig.h"

namespace quorlan {
namespace {

using test::EchoStep;
using test::MonitorRig;
using test::ScriptedEchoService;
using test::SiteRow;

const std::string Clock = "Mon Mar 02, 1998 09:15:00";

// Writes every event as one line of text, with what the window showed at that moment.
struct Recorder : MonitorEventListener {
    // Keeps a reference, not a copy, because onStateChange reads the log and beep counts as they
    // stand at the moment of the event. The rig must therefore outlive the recorder.
    explicit Recorder(MonitorRig& r) : rig(r) {}
    MonitorRig& rig;
    std::vector<std::string> trace;
    std::vector<ProbeSample> samples;
    std::vector<StateChange> changes;

    static const char* name(EchoOutcome o) {
        switch (o) {
        case EchoOutcome::Reply: return "reply";
        case EchoOutcome::Timeout: return "timeout";
        case EchoOutcome::IcmpError: return "icmp";
        case EchoOutcome::SendError: return "send";
        }
        // Reached only by a value outside the four outcomes; with no default label, a compiler can
        // still warn when a new enumerator is not handled.
        return "?";
    }
    void onSample(const ProbeSample& s) override {
        samples.push_back(s);
        std::string t = std::string(name(s.outcome)) + " " + s.site.address + " " + s.site.location;
        if (s.outcome == EchoOutcome::Reply)
            t += " rtt_us=" + std::to_string(s.roundTripUs) + " ttl=" + std::to_string(s.ttl) +
                 " size=" + std::to_string(s.dataSize);
        if (s.outcome == EchoOutcome::IcmpError)
            t += " " + std::to_string(s.icmpType) + "/" + std::to_string(s.icmpCode) + " from " +
                 test::dotted(s.reporter);
        // Written even when the number is 0, which is how the refused address shows that no system
        // error was involved.
        if (s.outcome == EchoOutcome::SendError) t += " errno=" + std::to_string(s.errorNumber);
        t += s.valid ? " valid" : " invalid";
        trace.push_back(t);
    }
    void onStateChange(const StateChange& c) override {
        // The whole event is kept as well, since the trace line leaves out its clock text, log
        // line and times.
        changes.push_back(c);
        // The log line is written and the beep has not yet sounded.
        trace.push_back("change " + c.site.address + " '" + statusText(c.oldStatus) + "'->" + statusText(c.newStatus) +
                        " logged=" + std::to_string(rig.log.lines.size()) +
                        " beeps=" + std::to_string(rig.window.beeps));
    }
};

// The defaults give an echo that counts: 32 bytes is accepted as valid, while the table's 16-byte
// reply is not.
EchoStep step(EchoOutcome outcome, std::uint32_t afterMs = 7, std::uint16_t size = 32) {
    EchoStep s;
    s.outcome = outcome;
    s.afterMs = afterMs;
    s.dataSize = size;
    return s;
}

struct Case {
    const char* name;
    SiteRow site;
    std::vector<std::string> trace;  // one packet per visit, one visit
    // One beep fits the cases that end in DOWN; those that end Up or publish no change set 0
    // themselves.
    int beeps = 1;
};

// A failed first echo gets a second try, so a DOWN case lists two samples before its change. The
// short reply shows the other way out: 16 bytes is invalid, the retry with 32 bytes is valid, and
// the site goes Up without a beep.
const Case cases[] = {
    {"a reply carries its round trip in microseconds and TTL; the change follows its sample",
     {"127.0.0.1", "Plant 1", {[] {
          // The round trip is set apart from the 7 ms delay so that its odd 43 microseconds would
          // be lost if anything rounded to milliseconds. Steps that leave it alone report the
          // delay times 1000, as 3 ms gives 3000.
          EchoStep s = step(EchoOutcome::Reply, 7);
          s.roundTripUs = 7'043;
          return s;
      }()}},
     {"reply 127.0.0.1 Plant 1 rtt_us=7043 ttl=64 size=32 valid",
      "change 127.0.0.1 ''->Up logged=1 beeps=0"}, 0},
    {"a timeout is tried twice, then the site goes down",
     {"127.0.0.2", "Plant 2", ScriptedEchoService::neverAnswers()},
     {"timeout 127.0.0.2 Plant 2 invalid", "timeout 127.0.0.2 Plant 2 invalid",
      "change 127.0.0.2 ''->DOWN logged=1 beeps=0"}},
    {"an ICMP error names its type, code and reporter",
     {"127.0.0.3", "Relay", ScriptedEchoService::icmpError("127.0.0.254")},
     {"icmp 127.0.0.3 Relay 3/1 from 127.0.0.254 invalid",
      "icmp 127.0.0.3 Relay 3/1 from 127.0.0.254 invalid",
      "change 127.0.0.3 ''->DOWN logged=1 beeps=0"}},
    {"a send error carries its errno",
     {"127.0.0.4", "No route", ScriptedEchoService::sendError()},
     {"send 127.0.0.4 No route errno=" + std::to_string(ENETUNREACH) + " invalid",
      "send 127.0.0.4 No route errno=" + std::to_string(ENETUNREACH) + " invalid",
      "change 127.0.0.4 ''->DOWN logged=1 beeps=0"}},
    {"a short reply is a reply the monitor does not count",
     {"127.0.0.5", "Short", {step(EchoOutcome::Reply, 3, 16), step(EchoOutcome::Reply, 4)}},
     {"reply 127.0.0.5 Short rtt_us=3000 ttl=64 size=16 invalid",
      "reply 127.0.0.5 Short rtt_us=4000 ttl=64 size=32 valid",
      "change 127.0.0.5 ''->Up logged=1 beeps=0"}, 0},
    {"an address the parser refuses is a send error without traffic",
     {"gateway.example", "Depot"},
     {"send gateway.example Depot errno=0 invalid", "send gateway.example Depot errno=0 invalid",
      "change gateway.example ''->DOWN logged=1 beeps=0"}},
    {"a confirmed state publishes samples only",
     {"127.0.0.6", "Steady", ScriptedEchoService::answers(2), "Up", "earlier"},
     {"reply 127.0.0.6 Steady rtt_us=2000 ttl=64 size=32 valid"}, 0},
    {"a site that was up goes down",
     {"127.0.0.7", "Fell", ScriptedEchoService::neverAnswers(), "Up", "earlier"},
     {"timeout 127.0.0.7 Fell invalid", "timeout 127.0.0.7 Fell invalid",
      "change 127.0.0.7 'Up'->DOWN logged=1 beeps=0"}},
};

TEST(MonitorEvents, SamplesAndChangesCarryTheOutcomeInOrder) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonitorRig rig;
        Recorder rec(rig);
        rig.events.subscribe(rec);
        rig.load({c.site});
        // With the two packets seen in the next test, a visit would add further samples to the
        // trace.
        rig.state.settings.packetsPerSite = 1;
        rig.state.clockText = Clock;
        rig.applyIntervals();
        rig.cycle.resume();
        ASSERT_TRUE(rig.runVisits(1));
        EXPECT_EQ(rec.trace, c.trace);
        // Read together with beeps=0 in the trace, a final count of 1 proves the order: event
        // first, sound second.
        EXPECT_EQ(rig.window.beeps, c.beeps) << "the beep still sounds, after the change is published";
    }
}

TEST(MonitorEvents, AChangeCarriesTheLogLineAndTheSamplesTheirTimes) {
    MonitorRig rig;
    Recorder rec(rig);
    rig.cycle.events().subscribe(rec);
    rig.load({{"127.0.0.1", "Plant 1", ScriptedEchoService::answers(7)}});
    rig.state.clockText = Clock;
    rig.applyIntervals();
    rig.cycle.resume();
    const auto start = rig.loop.now();
    ASSERT_TRUE(rig.runVisits(1));

    // Two packets are answered but only the first alters the status; the second confirms Up and
    // publishes just its sample.
    ASSERT_EQ(rec.changes.size(), 1u);
    const StateChange& change = rec.changes[0];
    EXPECT_EQ(change.clockText, Clock);
    EXPECT_EQ(change.logLine, rig.log.lines.at(0));
    EXPECT_EQ(change.site, (SiteKey{"127.0.0.1", "Plant 1"}));

    // The first packet leaves after the site and the packet delay, the second a packet
    // delay after the first reply; each sample is stamped when its reply arrived.
    ASSERT_EQ(rec.samples.size(), 2u);
    using std::chrono::milliseconds;
    // Site delay, packet delay and answer time add up to 4007 ms; the second sample follows at
    // 5014 ms, which gives the 1007 ms checked on the wall clock below.
    EXPECT_EQ(rec.samples[0].at.monotonic - start, milliseconds(3000 + 1000 + 7));
    EXPECT_EQ(rec.samples[1].at.monotonic - start, milliseconds(3000 + 1000 + 7 + 1000 + 7));
    EXPECT_EQ(rec.samples[1].at.wall - rec.samples[0].at.wall, milliseconds(1007));
    // The change bears the time of the reply that decided it, not that of the end of the visit.
    EXPECT_EQ(change.at.monotonic, rec.samples[0].at.monotonic);
    EXPECT_EQ(rec.samples[0].timeoutMs, 2000u);
}

TEST(MonitorEvents, ARestartDropsTheSampleOfTheAbandonedEcho) {
    MonitorRig rig;
    Recorder rec(rig);
    rig.events.subscribe(rec);
    rig.load({{"127.0.0.1", "Plant 1", ScriptedEchoService::answers(500)}});
    rig.applyIntervals();
    rig.cycle.resume();
    rig.loop.advance(3000 + 1000 + 100);  // the first echo is in flight
    // Without this check the test could pass because no echo had been sent at all.
    ASSERT_EQ(rig.echo.inFlight(), 1);
    rig.cycle.stop();
    // The echo left at 4000 ms and its reply was due at 4500 ms; this moves from 4100 to 5100 ms,
    // well past it.
    rig.loop.advance(1000);
    EXPECT_TRUE(rec.trace.empty());
}

// Listeners are told in order; one that leaves while being told is not told again, and
// the others still are.
TEST(MonitorEventStream, ListenersMayLeaveWhileBeingTold) {
    struct Leaver : MonitorEventListener {
        MonitorEventStream* stream = nullptr;
        std::vector<std::string>* order = nullptr;
        std::string name;
        bool leave = false;
        void onSample(const ProbeSample&) override {
            order->push_back(name);
            // Unsubscribes from within the call, while the stream is still going through its
            // listeners.
            if (leave) stream->unsubscribe(*this);
        }
    };
    MonitorEventStream stream([] { return WallTime{}; });
    std::vector<std::string> order;
    Leaver a, b, c;
    a.stream = b.stream = c.stream = &stream;
    a.order = b.order = c.order = &order;
    a.name = "a";
    b.name = "b";
    c.name = "c";
    b.leave = true;
    stream.subscribe(a);
    stream.subscribe(b);
    stream.subscribe(b);  // twice is once
    stream.subscribe(c);
    stream.publish(ProbeSample{});
    stream.publish(ProbeSample{});
    stream.unsubscribe(a);
    stream.publish(ProbeSample{});
    // The first publish reaches a, b and c, so b's leaving does not make the stream skip c, and
    // its double subscription does not tell it twice. The second reaches a and c, and the third,
    // after a is removed, c alone.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "a", "c", "c"}));
}

}  // namespace
}  // namespace quorlan
