#pragma once

#include <cstdint>

#include "state/ProgramState.h"
#include "ping/EchoExchangeRunner.h"
#include "ping/PingSummary.h"
#include "ping/PingView.h"
#include "net/EchoService.h"
#include "platform/Timer.h"

namespace quorlan {

struct PingDeps {
    ProgramState& state;  // PingTimeout, ManualPingCount, PingReplyBuffer, EchoPayload[1]
    Timer& pingTimer;        // paces the series; its handler is set here
    PingView& view;
    EchoService& echo;
};

// The Ping page: a series of five echoes to the edit text, one per pingTimer interval, with
// one result line each and a summary line after the fifth.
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
    void echoDone(const ExchangeOutcome& outcome, const std::string& addressText);

    PingDeps d_;
    EchoExchangeRunner runner_;
    PingSummary summary_;
};

}  // namespace quorlan
