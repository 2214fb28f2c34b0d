#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorlan::test {

// Moves the calling thread into a network namespace of its own with loopback up, so that
// every echo the program sends stays inside it. Returns why it could not, or "".
std::string enterPrivateNetwork();

// Runs a program without a shell and waits; returns its exit status, -1 if it could not run.
int run(const std::vector<std::string>& argv);

// Forks a process that holds a network namespace of its own, with loopback up, until it
// is killed (and with the test when the test dies). Returns its pid, or -1 with `why`.
pid_t holdNetworkNamespace(std::string& why);

// nftables in the private namespace: one table whose input chain decides which loopback
// addresses ignore echo requests.
class EchoFilter {
public:
    // `inside` runs each nft command elsewhere (PeerNetwork::inside); none for ours.
    explicit EchoFilter(std::vector<std::string> inside = {}) : inside_(std::move(inside)) {}
    // Returns why the table could not be made, or "".
    std::string create();
    void silence(const std::string& address);     // every echo request dropped
    void lose(const std::string& address, int percent);  // that share dropped at random
    void unsilence(const std::string& address);   // answers again

private:
    int nft(std::vector<std::string> argv) const;
    void jumpTo(const std::string& address, const std::vector<std::string>& rule) const;

    std::vector<std::string> inside_;
};

// A second network namespace beside the caller's, held by a child process of its own,
// loopback up, and linked to the caller's namespace by a veth pair. It goes when this
// object goes, or with the test when the test dies.
class PeerNetwork {
public:
    PeerNetwork() = default;
    ~PeerNetwork();
    PeerNetwork(const PeerNetwork&) = delete;
    PeerNetwork& operator=(const PeerNetwork&) = delete;

    // `ours` and `theirs` are the link's two ends with their prefix ("10.201.0.1/30").
    // Returns why it could not be made, or "".
    std::string create(const std::string& ours, const std::string& theirs);
    // The start of a command line that runs the rest of it inside this namespace.
    std::vector<std::string> inside() const;

private:
    pid_t holder_ = -1;
};

}  // namespace quorlan::test
