/*
 * Runs a Prometheus child process whose configuration, data and log all sit in the caller's
 * TempDir, and reads it back over its HTTP API on loopback. The constructor returns once the fork
 * has succeeded and does not wait for the server to listen, so a caller has to repeat query()
 * until samples appear. The TempDir is held by reference and must outlive the object, because
 * log() still reads from it.
 */
#include "tests/support/PrometheusServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tests/support/HttpClient.h"

namespace quorlan::test {

namespace {

constexpr const char* kPrometheus = "/usr/bin/prometheus";

std::string urlEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned: a negative char would be undefined for isalnum and would index `hex`
    // below its start. A UTF-8 letter comes out as one %XX for each byte, and "a b" as "a%20b".
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '_' || c == '.' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string configFor(const std::vector<std::string>& targets) {
    std::string config =
        "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
        "scrape_configs:\n  - job_name: quorlan\n    static_configs:\n      - targets: [";
    // Targets h:1 and h:2 give ['h:1', 'h:2']; no targets give an empty list.
    for (std::size_t i = 0; i < targets.size(); ++i) config += (i ? ", '" : "'") + targets[i] + "'";
    return config + "]\n";
}

}  // namespace

std::string PrometheusServer::unavailable() {
    if (::access(kPrometheus, X_OK) != 0)
        return "prometheus is not installed (Debian package prometheus)";
    return "";
}

PrometheusServer::PrometheusServer(const TempDir& dir, const std::vector<std::string>& targets,
                                   int port)
    : dir_(dir), port_(port) {
    // Written before the fork, since the child reads it as soon as it starts.
    dir.write("prometheus.yml", configFor(targets));
    const std::vector<std::string> argv = {
        kPrometheus, "--config.file=" + dir.file("prometheus.yml"),
        "--storage.tsdb.path=" + dir.file("prometheus-data"),
        "--web.listen-address=127.0.0.1:" + std::to_string(port)};
    const std::string log = dir.file("prometheus.log");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // execv wants a null-terminated array of pointers; they point into `argv`, which the child
        // has as its own copy after the fork.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

PrometheusServer::~PrometheusServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::vector<PrometheusServer::Sample> PrometheusServer::query(const std::string& promql) const {
    const HttpResponse r = httpGet("127.0.0.1", port_, "/api/v1/query?query=" + urlEncoded(promql));
    std::vector<Sample> out;
    if (r.status != 200) return out;
    // Parsing without exceptions turns a malformed body into a discarded value, which then counts
    // as no answer.
    const nlohmann::json answer = nlohmann::json::parse(r.body, nullptr, false);
    if (answer.is_discarded() || answer.value("status", "") != "success") return out;
    for (const auto& result : answer["data"]["result"]) {
        Sample s;
        for (const auto& [name, value] : result["metric"].items())
            s.labels[name] = value.get<std::string>();
        // Each element of an instant vector carries [time, "text"], so `promql` has to yield a
        // vector. The text is kept unparsed, which lets NaN through unchanged.
        s.value = result["value"][1].get<std::string>();
        out.push_back(std::move(s));
    }
    return out;
}

std::string PrometheusServer::log() const {
    return dir_.read("prometheus.log").substr(0, 2000);
}

std::string shown(const std::vector<PrometheusServer::Sample>& samples, const std::string& label) {
    std::string out;
    for (const auto& s : samples) {
        const auto it = s.labels.find(label);
        // A sample lacking the label still shows up, as "?:value".
        out += (it == s.labels.end() ? "?" : it->second) + ":" + s.value + " ";
    }
    return out;
}

}  // namespace quorlan::test
