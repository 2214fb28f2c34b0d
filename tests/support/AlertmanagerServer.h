#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/TempDir.h"

namespace quorlan::test {

// An HTTP server of the test's own on 127.0.0.1 that answers every POST with 200 and keeps
// its body: Alertmanager's webhook receiver, recording each notification.
class WebhookReceiver {
public:
    WebhookReceiver();
    ~WebhookReceiver();
    WebhookReceiver(const WebhookReceiver&) = delete;
    WebhookReceiver& operator=(const WebhookReceiver&) = delete;

    int port() const { return port_; }
    // Every notification so far, oldest first (Alertmanager's webhook JSON).
    std::vector<nlohmann::json> notifications() const;

private:
    void serve();
    void answer(int client);

    int listenFd_ = -1;
    int port_ = 0;
    int wakeFd_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> received_;
    std::thread thread_;
};

// A real Alertmanager (Debian package prometheus-alertmanager) on 127.0.0.1:`port` with
// no cluster, its data and log in `dir`, sending to `webhookPort` with resolved
// notifications on. It is a child that dies with the test, even when the test is killed;
// stop() and start() restart it on the same port and data.
class AlertmanagerServer {
public:
    static std::string unavailable();

    // `groupBy` the route's group_by, as YAML ("[alertname, address]").
    AlertmanagerServer(const TempDir& dir, int port, int webhookPort, const std::string& groupBy);
    ~AlertmanagerServer();
    AlertmanagerServer(const AlertmanagerServer&) = delete;
    AlertmanagerServer& operator=(const AlertmanagerServer&) = delete;

    void start();
    void stop();  // SIGTERM, as a service stops, so that it writes its notification log
    // Whether it answers on /-/ready within a few seconds.
    bool ready() const;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    // The alerts it holds now (GET /api/v2/alerts).
    nlohmann::json alerts() const;
    std::string log() const;

private:
    const TempDir& dir_;
    int port_;
    pid_t pid_ = -1;
};

// Runs amtool against `server`; returns its output and exit status.
struct AmtoolRun {
    int status = -1;
    std::string output;
};
AmtoolRun amtool(const AlertmanagerServer& server, const std::vector<std::string>& arguments);

// The alerts of a notification, each as "status alertname address".
std::vector<std::string> alertsOf(const nlohmann::json& notification);

}  // namespace quorlan::test
