#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "state/ProgramState.h"
#include "ping/EchoExchangeRunner.h"
#include "ping/PingSummary.h"
#include "ping/PingView.h"
#include "net/EchoService.h"
#include "net/NameResolver.h"
#include "platform/Timer.h"

namespace quorlan {

struct PingDeps {
    ProgramState& state;  // PingTimeout, ManualPingCount, PingReplyBuffer, EchoPayload[1]
    Timer& pingTimer;        // paces the series; its handler is set here
    PingView& view;
    EchoService& echo;
    // Looks names up; without one a name is an invalid address.
    NameResolver* resolver = nullptr;
};

// The Ping page: a series of five echoes to the edit text, one per pingTimer interval, with
// one result line each and a summary line after the fifth. The text may be an IPv4 or IPv6
// address or a host name; a name is looked up once a series, without blocking, and
// announced in a line of its own before its first echo.
class PingSeries {
public:
    static constexpr std::int32_t EchoesPerSeries = 5;
    static constexpr char EnterKey = 13;

    explicit PingSeries(PingDeps deps);
    ~PingSeries();
    PingSeries(const PingSeries&) = delete;
    PingSeries& operator=(const PingSeries&) = delete;

    void start();
    // Enter starts a series, even while the button is disabled, and is swallowed (the key
    // becomes 0); every other key passes unchanged.
    void addressKeyPressed(char& key);
    void nextEcho();
    // One echo to the edit text of this moment; its line is written when it completes.
    void echoOnce();
    // Cancels the echo in flight and stops the pace; used when the window closes.
    void shutdown();
    // Ends the series running, if any, without a word: a trace is starting. The button
    // is enabled again.
    void cancel();

private:
    void echoTo(const std::string& addressText, const IpAddress& address);
    void echoToName(const std::string& name);
    void echoDone(const ExchangeOutcome& outcome, const std::string& addressText);
    void counted(const ExchangeOutcome& outcome);

    PingDeps d_;
    EchoExchangeRunner runner_;
    PingSummary summary_;
    // The series' answer for a name, kept while the edit text names it.
    std::unique_ptr<ResolveRequest> lookup_;
    std::string lookedUp_;
    std::optional<Resolution> answer_;
};

}  // namespace quorlan
