#pragma once

#include <cstdio>
#include <string>

#include "alerts/ChangeStorms.h"

namespace quorlan {

// A storm as one line: "storm: 100 sites DOWN, 0 Up: Depot, Yard, and 98 more".
std::string stormLine(const StormSummary& summary);

// What a program without a desktop tells of changes on standard error: each storm as one
// line, each DOWN's path once traced, "trace <address>: <verdict>", and each site that
// becomes degraded, "degraded <address>: <reason>", or recovers, "recovered <address>";
// and a parent's count of sites behind it as it changes, "behind <address>: <summary>".
// A lone change needs no more than its log line.
class ConsoleAlerts : public AlertSink {
public:
    explicit ConsoleAlerts(std::FILE* out) : out_(out) {}

    bool alertsWanted() const override { return true; }
    void alertChange(const StateChange&) override {}
    void alertStorm(const StormSummary& summary) override;
    void alertTrace(const TraceTaken& trace) override;
    void alertDegraded(const DegradedChange& change) override;
    // "behind 10.99.2.2: South router is DOWN and 40 sites behind it", as its notification.
    void alertBehind(const BehindCount& count) override;
    // "root cause: 23 sites DOWN beyond 10.99.1.1, the last hop that answers (...)".
    void alertRootCause(const RootCause& cause) override;
    // Only the degraded lines from now on (--quiet): no storms, traces or recoveries.
    void setQuiet(bool quiet) { quiet_ = quiet; }

private:
    void write(const std::string& line);

    std::FILE* out_;
    bool quiet_ = false;
};

}  // namespace quorlan
