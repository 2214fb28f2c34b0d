#include "tests/net/live/DnsNamespace.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/net/live/ChildNetns.h"

namespace quorlan::nettest {

namespace {

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

// dnsmasq binds its port a moment after it starts.
bool serverListens(const std::string& ns) {
    const std::string probe = "ip netns exec " + ns + " ss -Hlun 'sport = :53' 2>/dev/null | grep -q 127.0.0.1";
    for (int i = 0; i < 100; ++i) {
        if (std::system(probe.c_str()) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

DnsNamespace::DnsNamespace(const std::string& name)
    : name_(name), folder_("/etc/netns/" + name), zoneFolder_("/tmp/quorlan-dns-" + name) {
    if (::geteuid() != 0) throw Skip{"network namespaces need root"};
    if (std::system("command -v dnsmasq >/dev/null") != 0) throw Skip{"dnsmasq is not installed (dnsmasq-base)"};
    // Left by a run that was killed: it goes first.
    std::system(("ip netns del " + name_ + " 2>/dev/null").c_str());
    runOrSkip({"ip", "netns", "add", name_});
    try {
        runOrSkip({"ip", "-n", name_, "link", "set", "lo", "up"});
        std::filesystem::create_directories(folder_);
        writeFile(folder_ + "/resolv.conf", "nameserver 127.0.0.1\n");
        // Not in the namespace's folder: `ip netns exec` binds every file there over /etc.
        std::filesystem::create_directories(zoneFolder_);
        hostsFile_ = zoneFolder_ + "/ln.test.hosts";
        writeFile(hostsFile_, "");
        startServer();
    } catch (...) {
        removeAll();
        throw;
    }
}

DnsNamespace::~DnsNamespace() { removeAll(); }

void DnsNamespace::removeAll() {
    stopServer();
    std::system(("ip netns del " + name_ + " 2>/dev/null").c_str());
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    std::filesystem::remove_all(zoneFolder_, ignored);
}

void DnsNamespace::startServer() {
    serverPid_ = spawn({"ip", "netns", "exec", name_, "dnsmasq", "-k", "-u", "root", "--no-resolv", "--no-hosts",
                        "--listen-address=127.0.0.1", "--bind-interfaces", "--local=/ln.test/",
                        "--addn-hosts=" + hostsFile_, "--local-ttl=5", "--pid-file=", "--cache-size=0"});
    if (serverPid_ < 0 || !serverListens(name_)) throw std::runtime_error("dnsmasq did not start in " + name_);
}

void DnsNamespace::restartServer() {
    if (serverPid_ <= 0) startServer();
}

void DnsNamespace::serve(const std::string& hostsLines) {
    writeFile(hostsFile_, hostsLines);
    if (serverPid_ > 0) ::kill(serverPid_, SIGHUP);
    // dnsmasq reads the file on the signal; give it the moment that takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void DnsNamespace::stopServer() {
    if (serverPid_ <= 0) return;
    ::kill(serverPid_, SIGTERM);
    // Only the process that started it can reap it; a child of the test just stops it.
    int status = 0;
    if (::waitpid(serverPid_, &status, 0) < 0) {
        for (int i = 0; i < 100 && ::kill(serverPid_, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    serverPid_ = -1;
}

}  // namespace quorlan::nettest
