#include "metrics/MetricsServer.h"

#include <CivetServer.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <prometheus/exposer.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>

#include "metrics/MetricsExposition.h"

namespace quorlan {

namespace {

// An idle connection holds a worker until the request timeout, and a scrape waits for a
// free worker. With 1,000 connections held, a scrape waited 1.4 s with 64 threads and
// 500 ms (8 threads: 13.5 s, 16: 6.4 s; civetweb's own 50 threads and 30 s: never). A
// scrape's request arrives whole at once, so 500 ms loses no real client; anything
// longer than a request line and a few headers is refused at once.
constexpr const char* kThreads = "64";
constexpr const char* kRequestTimeoutMs = "500";
constexpr const char* kMaxRequestSize = "8192";

// Civetweb tells why it cannot listen only through its log; the server is started on
// the caller's thread, which is where those lines come.
thread_local std::string* startLog = nullptr;

int keepStartLog(const mg_connection*, const char* message) {
    if (startLog && message) {
        if (!startLog->empty()) *startLog += "; ";
        *startLog += message;
    }
    return 1;
}

// Everything but GET /metrics ends here, before the library's handler, which would also
// answer /metrics/anything.
int refuseAllButTheMetrics(mg_connection* connection) {
    const mg_request_info* request = mg_get_request_info(connection);
    if (std::strcmp(request->request_method, "GET") == 0 &&
        std::strcmp(request->local_uri, "/metrics") == 0)
        return 0;
    static const char kNotFound[] = "Not found: only GET /metrics is served.\n";
    mg_printf(connection,
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\n"
              "Connection: close\r\n\r\n%s",
              sizeof kNotFound - 1, kNotFound);
    return 404;
}

// Opens and closes a connection to the server: on loopback when it listens on every
// address.
void knockOn(const std::string& host, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (host == "0.0.0.0" || ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    ::close(fd);
}

// Civetweb's first line says "cannot bind to 127.0.0.1:9101: 98 (Address already in
// use)": the words in brackets are the reason. Anything else is taken as it came.
std::string reasonIn(std::string log) {
    const std::size_t first = log.find("; ");
    if (first != std::string::npos) log.resize(first);
    const std::size_t open = log.rfind(" (");
    if (open != std::string::npos && !log.empty() && log.back() == ')')
        return log.substr(open + 2, log.size() - open - 3);
    while (!log.empty() && (log.back() == '\n' || log.back() == '\r' || log.back() == '.'))
        log.pop_back();
    return log;
}

}  // namespace

std::vector<std::string> metricsServerOptions(const ListenAddress& address) {
    return {"listening_ports",    address.serverForm(),
            "num_threads",        kThreads,
            "request_timeout_ms", kRequestTimeoutMs,
            "max_request_size",   kMaxRequestSize,
            "enable_keep_alive",  "no"};
}

MetricsServer::MetricsServer(ListenAddress address, std::unique_ptr<prometheus::Exposer> exposer)
    : address_(std::move(address)), exposer_(std::move(exposer)) {}

MetricsServer::~MetricsServer() {
    // Once it has served a connection, civetweb's listening thread notices a stop only
    // when its 2 s poll ends or a connection comes: knocking lets the program close at
    // once instead (the headless monitor must end within 1 s of SIGTERM).
    const int port = this->port();
    std::atomic<bool> stopped{false};
    std::thread knocker([&stopped, port, host = address_.host] {
        while (!stopped.load()) {
            knockOn(host, port);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    exposer_.reset();
    stopped = true;
    knocker.join();
}

int MetricsServer::port() const {
    const std::vector<int> ports = exposer_->GetListeningPorts();
    return ports.empty() ? address_.port : ports.front();
}

MetricsServerStart startMetricsServer(std::string_view listen,
                                      const MetricsExposition& exposition) {
    const std::string shown(listen);
    const ListenParse parsed = parseListenAddress(listen);
    if (!parsed.ok())
        return {nullptr, "Cannot serve metrics on \"" + shown + "\": " + parsed.error + "."};

    // Debian's civetweb is built without IPv6; it would only call the port invalid.
    constexpr unsigned kIpv6Feature = 8;
    if (parsed.address.ipv6 && !mg_check_feature(kIpv6Feature))
        return {nullptr,
                "Cannot serve metrics on " + parsed.address.serverForm() +
                    ": this system's web server library (civetweb) was built without IPv6; "
                    "use an IPv4 address."};

    CivetCallbacks callbacks;
    callbacks.log_message = keepStartLog;
    callbacks.begin_request = refuseAllButTheMetrics;
    std::string log;
    startLog = &log;
    std::unique_ptr<prometheus::Exposer> exposer;
    std::string failure;
    try {
        exposer =
            std::make_unique<prometheus::Exposer>(metricsServerOptions(parsed.address), &callbacks);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    startLog = nullptr;
    if (!exposer)
        return {nullptr, "Cannot serve metrics on " + parsed.address.serverForm() + ": " +
                             reasonIn(log.empty() ? failure : log) + "."};
    exposer->RegisterCollectable(exposition.collectable());
    return {std::make_unique<MetricsServer>(parsed.address, std::move(exposer)), ""};
}

}  // namespace quorlan
