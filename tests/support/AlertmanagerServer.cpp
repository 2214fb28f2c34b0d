/*
 * Runs a real Alertmanager on the loopback address for tests and collects the webhook
 * notifications it sends. The receiver listens on a port the system picks, and that port goes into
 * the configuration the server's constructor writes, so the receiver has to exist first. A thread
 * of the receiver takes the requests and appends the parsed bodies to a list guarded by a mutex.
 * Starting the server only launches the process; ready() waits until it answers. amtool() runs the
 * command-line client against the same server.
 */
#include "tests/support/AlertmanagerServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "tests/support/HttpClient.h"

namespace quorlan::test {

namespace {

// Full paths, because execv does not search PATH.
constexpr const char* kAlertmanager = "/usr/bin/prometheus-alertmanager";
constexpr const char* kAmtool = "/usr/bin/amtool";

// Returns as soon as the fork succeeds; a program that cannot be executed shows only as exit
// status 127. The child is killed when the thread that forked it ends, so a crashed test leaves no
// server behind, but that thread has to outlive the server.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Appending keeps the output of earlier runs when a server is stopped and started again.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork failed");
    return pid;
}

// The headers and body of one request; "" when the peer went before a whole one came.
std::string readRequest(int fd) {
    std::string in;
    std::size_t bodyAt = std::string::npos;
    std::size_t length = 0;
    for (;;) {
        // The five seconds limit each wait for data, not the whole request. One thread serves all
        // connections, so a silent peer holds up the others meanwhile.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return "";
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return "";
        in.append(buffer, static_cast<std::size_t>(n));
        // Searches everything received so far, since the blank line that ends the headers may be
        // split between two reads.
        if (bodyAt == std::string::npos && (bodyAt = in.find("\r\n\r\n")) != std::string::npos) {
            bodyAt += 4;
            // The name, colon and space are 16 characters, and stoul stops at the line end:
            // "Content-Length: 27\r\n" gives 27. A match past bodyAt is text of the body and is
            // ignored; without the header the length stays 0.
            const std::size_t at = in.find("Content-Length: ");
            if (at != std::string::npos && at < bodyAt) length = std::stoul(in.substr(at + 16));
        }
        if (bodyAt != std::string::npos && in.size() >= bodyAt + length) return in.substr(bodyAt, length);
    }
}

}  // namespace

WebhookReceiver::WebhookReceiver() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the system choose a free one; getsockname reads it back below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 64) != 0)
        throw std::runtime_error("the webhook receiver cannot listen");
    socklen_t size = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    if (::pipe2(wakeFd_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Last, because serve() uses the socket and the pipe from its first step.
    thread_ = std::thread([this] { serve(); });
}

// The byte in the pipe ends the unlimited poll in serve(). The descriptors are closed only after
// the join, as the thread may still be using them.
WebhookReceiver::~WebhookReceiver() {
    (void)!::write(wakeFd_[1], "x", 1);
    thread_.join();
    ::close(listenFd_);
    ::close(wakeFd_[0]);
    ::close(wakeFd_[1]);
}

void WebhookReceiver::serve() {
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        // Checked before accepting, so connections still waiting at shutdown are not served.
        if (p[1].revents) return;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        answer(client);
        ::close(client);
    }
}

// One request per connection: Alertmanager's client may keep it open, but closing it
// after the answer is allowed and keeps this simple.
void WebhookReceiver::answer(int client) {
    const std::string body = readRequest(client);
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::write(client, reply, sizeof reply - 1);
    if (body.empty()) return;
    // With exceptions off, a bad body gives a discarded value; an exception leaving this thread
    // would end the whole test program.
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded()) return;
    // The reply has already gone out, so the sender may count a notification as delivered shortly
    // before notifications() shows it.
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(j));
}

std::vector<nlohmann::json> WebhookReceiver::notifications() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::string AlertmanagerServer::unavailable() {
    if (::access(kAlertmanager, X_OK) != 0 || ::access(kAmtool, X_OK) != 0)
        return "Alertmanager is not installed (Debian package prometheus-alertmanager)";
    return "";
}

AlertmanagerServer::AlertmanagerServer(const TempDir& dir, int port, int webhookPort, const std::string& groupBy)
    : dir_(dir), port_(port) {
    // The first notification of a group comes about 2 seconds after its first alert and changes
    // follow at 3-second intervals, while the 1-hour repeat keeps repeats out of a short test.
    // groupBy is inserted as it stands, so it must be valid YAML for a list.
    dir.write("alertmanager.yml",
              "route:\n  receiver: test\n  group_by: " + groupBy +
                  "\n  group_wait: 2s\n  group_interval: 3s\n  repeat_interval: 1h\n"
                  "receivers:\n  - name: test\n    webhook_configs:\n      - url: http://127.0.0.1:" +
                  std::to_string(webhookPort) + "/\n        send_resolved: true\n        max_alerts: 0\n");
    start();
}

AlertmanagerServer::~AlertmanagerServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void AlertmanagerServer::start() {
    if (pid_ > 0) return;
    pid_ = spawn({kAlertmanager, "--config.file=" + dir_.file("alertmanager.yml"),
                  "--storage.path=" + dir_.file("alertmanager-data"),
                  "--web.listen-address=127.0.0.1:" + std::to_string(port_), "--cluster.listen-address="},
                 dir_.file("alertmanager.log"));
}

// SIGTERM lets Alertmanager shut down in order, unlike the SIGKILL in the destructor. A later
// start() uses the same configuration, storage folder and port.
void AlertmanagerServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // Lets start() launch again and keeps the destructor from signalling a process number that may
    // by then belong to another process.
    pid_ = -1;
}

bool AlertmanagerServer::ready() const {
    // 100 tries with pauses of 100 ms: about 10 seconds, plus the time the requests take.
    for (int i = 0; i < 100; ++i) {
        if (httpGet("127.0.0.1", port_, "/-/ready").status == 200) return true;
        ::usleep(100'000);
    }
    return false;
}

// A failed request and a server without alerts both give an empty array, so call ready() first.
nlohmann::json AlertmanagerServer::alerts() const {
    const HttpResponse r = httpGet("127.0.0.1", port_, "/api/v2/alerts");
    if (r.status != 200) return nlohmann::json::array();
    nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
    return j.is_discarded() ? nlohmann::json::array() : j;
}

// The beginning of the log, where start-up errors appear, not its latest lines.
std::string AlertmanagerServer::log() const { return dir_.read("alertmanager.log").substr(0, 4000); }

AmtoolRun amtool(const AlertmanagerServer& server, const std::vector<std::string>& arguments) {
    int out[2];
    // The copies dup2 makes do not carry the close-on-exec flag, so amtool keeps its output
    // streams while the original pipe ends close. The parent closes its write end too, or its read
    // loop would never see the end.
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        std::vector<std::string> argv{kAmtool, "--alertmanager.url=" + server.url()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    AmtoolRun run;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    // Waiting comes after reading to the end: a child with more output than the pipe holds would
    // otherwise block and never exit.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 stands for a run ended by a signal, 127 for a client that could not be executed.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::string> alertsOf(const nlohmann::json& notification) {
    std::vector<std::string> out;
    for (const auto& a : notification["alerts"])
        out.push_back(a.value("status", "") + " " + a["labels"].value("alertname", "") + " " +
                      a["labels"].value("address", ""));
    return out;
}

}  // namespace quorlan::test
