// The suite is sealed (scripts/sealed.sh, which scripts/run-tests.sh uses as root): nothing a
// test does reaches another machine. Outside the seal this test sends nothing at all, since the
// very packets it tries would leave; it looks at the routes first.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ProgramRun.h"

namespace quorlan::test {
namespace {

// The devices of every route in this namespace that does not stay on loopback, read from
// the kernel's tables without a packet sent. In the seal there are none.
std::set<std::string> routesOffLoopback() {
    std::set<std::string> devices;
    const auto scan = [&devices](const char* table, bool deviceLast) {
        std::ifstream in(table);
        std::string line;
        if (!deviceLast) std::getline(in, line);  // the IPv4 table has a header row
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::vector<std::string> f;
            for (std::string w; fields >> w;) f.push_back(w);
            if (f.empty()) continue;
            const std::string& device = deviceLast ? f.back() : f.front();
            if (device != "lo") devices.insert(std::string(table) + ": " + device);
        }
    };
    scan("/proc/net/route", false);
    scan("/proc/net/ipv6_route", true);
    return devices;
}

bool sealedRunSays() {
    const char* v = std::getenv("QUORLAN_SEALED");
    return v != nullptr && *v != '\0';
}

struct Target {
    const char* name;
    int family;
    const char* address;
};

int connectTo(const Target& t) {
    const int fd = ::socket(t.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    int rc;
    if (t.family == AF_INET) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(80);
        inet_pton(AF_INET, t.address, &a.sin_addr);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(80);
        inet_pton(AF_INET6, t.address, &a.sin6_addr);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    const int error = rc == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

class Seal : public ::testing::Test {
protected:
    void SetUp() override {
        const std::set<std::string> leaks = routesOffLoopback();
        if (leaks.empty()) return;
        std::string list;
        for (const auto& l : leaks) list += "\n  " + l;
        if (sealedRunSays()) FAIL() << "QUORLAN_SEALED is set, but routes leave this namespace:" << list;
        GTEST_SKIP() << "not sealed (routes leave this namespace; run the suite as root through "
                        "scripts/run-tests.sh or scripts/sealed.sh):"
                     << list;
    }
};

// A blocking connect with no route fails before a packet exists; one that found a way out
// would wait for an answer (or get one) instead.
TEST_F(Seal, ConnectToTestNetFailsAtOnce) {
    for (const Target& t : {Target{"IPv4", AF_INET, "198.51.100.7"}, Target{"IPv6", AF_INET6, "2001:db8::7"}}) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(connectTo(t), ENETUNREACH) << "errno " << std::strerror(connectTo(t));
    }
}

// The system resolver (glibc through NSS, as getaddrinfo in any test) asked for a name that
// every resolver on the Internet knows. A query that left would wait out its 30 s timeout;
// one that cannot leave fails as its send does.
TEST_F(Seal, DnsQueryThroughTheSystemResolverFailsAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    ProgramRun getent({"getent", "ahosts", "deb.debian.org"}, {.folder = "", .environment = {"RES_OPTIONS=timeout:30 attempts:1"}});
    const int status = getent.wait(std::chrono::seconds(40));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, 2) << "getent found the name: " << getent.out() << getent.err();
    EXPECT_LT(took, std::chrono::seconds(10)) << "the query waited for an answer";
}

}  // namespace
}  // namespace quorlan::test
