#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace quorlan::test {

// A real Prometheus (Debian package prometheus) scraping the given targets every second,
// its data and log in `dir`, listening on 127.0.0.1:`port`. It is a child that dies with
// the test, even when the test is killed.
class PrometheusServer {
  public:
    // Why no server can be started here; "" when one can.
    static std::string unavailable();

    PrometheusServer(const TempDir& dir, const std::vector<std::string>& targets, int port);
    ~PrometheusServer();
    PrometheusServer(const PrometheusServer&) = delete;
    PrometheusServer& operator=(const PrometheusServer&) = delete;

    struct Sample {
        std::map<std::string, std::string> labels;  // with job and instance
        std::string value;                          // as Prometheus prints it: "1", "0.25", "NaN"
    };
    // An instant query through the HTTP API; empty while Prometheus does not answer.
    std::vector<Sample> query(const std::string& promql) const;
    // The start of what it logged, for a failure's message.
    std::string log() const;

  private:
    const TempDir& dir_;
    int port_;
    pid_t pid_ = -1;
};

// "label:value ..." of each sample, for messages.
std::string shown(const std::vector<PrometheusServer::Sample>& samples, const std::string& label);

}  // namespace quorlan::test
