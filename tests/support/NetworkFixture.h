#pragma once

#include <string>
#include <vector>

namespace quorlan::test {

// Moves the calling thread into a network namespace of its own with loopback up, so that
// every echo the program sends stays inside it. Returns why it could not, or "".
std::string enterPrivateNetwork();

// Runs a program without a shell and waits; returns its exit status, -1 if it could not run.
int run(const std::vector<std::string>& argv);

// nftables in the private namespace: one table whose input chain decides which loopback
// addresses ignore echo requests.
class EchoFilter {
public:
    // Returns why the table could not be made, or "".
    std::string create();
    void silence(const std::string& address);     // every echo request dropped
    void lose(const std::string& address, int percent);  // that share dropped at random
    void unsilence(const std::string& address);   // answers again
};

}  // namespace quorlan::test
