#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/ListenAddress.h"

namespace prometheus {
class Exposer;
}

namespace quorlan {

class MetricsExposition;

// The web server's settings, chosen for peers that connect and hold the connection
// without asking (see MetricsServer.cpp).
std::vector<std::string> metricsServerOptions(const ListenAddress& address);

// Serves GET /metrics from its own threads while it lives; nothing else is served and
// no request changes anything. Scrapes answer gzip-compressed when the client asks.
class MetricsServer {
  public:
    MetricsServer(ListenAddress address, std::unique_ptr<prometheus::Exposer> exposer);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // The port it listens on: the one asked for, or the one taken for port 0.
    int port() const;
    const ListenAddress& address() const { return address_; }

  private:
    ListenAddress address_;
    std::unique_ptr<prometheus::Exposer> exposer_;
};

struct MetricsServerStart {
    std::unique_ptr<MetricsServer> server;
    std::string error;  // one sentence naming the address and the reason; "" on success
};

// Parses `listen` (see ListenAddress) and opens the server on it for `exposition`, which
// must outlive the server.
MetricsServerStart startMetricsServer(std::string_view listen, const MetricsExposition& exposition);

}  // namespace quorlan
