#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "metrics/ListenAddress.h"

namespace quorlan {

class ExpositionSource;

// What the server holds a connection to (docs/metrics-and-alerting.md says the same).
struct MetricsServerLimits {
    int requestMs = 500;       // from accept to the whole request head, under any load
    int stalledAnswerMs = 10'000;  // an answer the client takes no byte of for this long is dropped
    int lingerMs = 500;        // after an answer, for the client's last bytes, so none resets it
    std::size_t connections = 256;  // the oldest still sending its request makes room
};

// Serves GET /metrics from one thread of its own while it lives: one scrape is one
// sequential write, streamed from the exposition in chunks, so memory stays a chunk per
// connection whatever the list's size. Nothing else is served and no request changes
// anything. Scrapes answer gzip-compressed when the client asks.
class MetricsServer {
  public:
    // Takes `listening`, a bound and listening socket.
    MetricsServer(ListenAddress address, int listening, const ExpositionSource& source,
                  MetricsServerLimits limits = {});
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // The port it listens on: the one asked for, or the one taken for port 0.
    int port() const { return port_; }
    const ListenAddress& address() const { return address_; }

    struct Loop;

  private:
    ListenAddress address_;
    int port_ = 0;
    std::unique_ptr<Loop> loop_;
    std::thread thread_;
};

struct MetricsServerStart {
    std::unique_ptr<MetricsServer> server;
    std::string error;  // one sentence naming the address and the reason; "" on success
};

// Parses `listen` (see ListenAddress) and opens the server on it for `source`, which must
// outlive the server.
MetricsServerStart startMetricsServer(std::string_view listen, const ExpositionSource& source,
                                      MetricsServerLimits limits = {});

}  // namespace quorlan
