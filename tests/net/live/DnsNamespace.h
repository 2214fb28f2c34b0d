#pragma once

#include <string>

namespace quorlan::nettest {

// A named network namespace (ip netns add) whose resolv.conf, in /etc/netns/<name>/,
// points at a dnsmasq on its loopback serving the zone ln.test from a hosts file with a
// TTL of 5 s; every other name gets NXDOMAIN. The destructor stops dnsmasq and removes
// the namespace and /etc/netns/<name>, also when the test failed half-way.
class DnsNamespace {
public:
    // Throws Skip when ip or dnsmasq is missing or the namespace cannot be made.
    explicit DnsNamespace(const std::string& name);
    ~DnsNamespace();
    DnsNamespace(const DnsNamespace&) = delete;
    DnsNamespace& operator=(const DnsNamespace&) = delete;

    const std::string& name() const { return name_; }
    // The served records, in hosts-file lines ("127.0.5.1 gw.ln.test"); dnsmasq reads them
    // again at once.
    void serve(const std::string& hostsLines);
    // Stops the server: from then on the namespace's resolver gets no answer (ICMP port
    // unreachable). May be called from a child process of the test.
    void stopServer();
    // Starts a stopped server again, serving the records last given; returns once it listens.
    void restartServer();

private:
    void startServer();
    void removeAll();

    std::string name_;
    std::string folder_;  // /etc/netns/<name>
    std::string zoneFolder_;  // the served hosts file
    std::string hostsFile_;
    int serverPid_ = -1;
};

}  // namespace quorlan::nettest
