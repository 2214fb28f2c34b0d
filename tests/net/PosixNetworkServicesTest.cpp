/*
 * Checks the fixed-layout record that startup fills, the versions it accepts, and its host name
 * and address lookups. A stub echo service stands in for the real one, so each echo method can be
 * chosen regardless of what the machine allows. Expected limits and names are read from the system
 * at run time, and the record is read back by byte offset.
 */
#include "net/PosixNetworkServices.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "state/ProgramState.h"
#include "tests/support/FakeNetworkServices.h"

namespace quorlan {
namespace {

// Reads a little-endian word whatever the host's byte order: bytes 0x02, 0x01 give 0x0102.
std::uint16_t wordAt(const std::uint8_t* r, std::size_t offset) {
    return static_cast<std::uint16_t>(r[offset] | (r[offset + 1] << 8));
}

// Reads up to the first NUL, so the field must be terminated or the text runs on into the next
// one.
std::string textAt(const std::uint8_t* r, std::size_t offset) {
    return reinterpret_cast<const char*>(r + offset);
}

TEST(PosixNetworkServices, StartupFillsTheRecordWithThisMachinesValues) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Capped before narrowing to 16 bits; a limit of 65536 would otherwise wrap to 0.
    const auto expectedSockets = static_cast<std::uint16_t>(
        limit.rlim_cur == RLIM_INFINITY ? 65535 : std::min<rlim_t>(limit.rlim_cur, 65535));

    const struct {
        EchoMethod method;
        const char* description;
    } cases[] = {
        {EchoMethod::DatagramSocket, "ICMP datagram socket"},
        {EchoMethod::RawSocket, "raw ICMP socket"},
        {EchoMethod::None, "no ICMP echo socket available"},
    };
    for (const auto& c : cases) {
        test::StubEchoService echo(c.method);
        PosixNetworkServices net(echo);
        std::array<std::uint8_t, ProgramState::NetworkRecordSize> record;
        // A nonzero fill shows up bytes that startup leaves unwritten; over zeros, a missing
        // terminator would pass unnoticed.
        record.fill(0xAA);
        ASSERT_EQ(net.startup(0x0101, record.data()), 0);
        EXPECT_EQ(record[0], 1);  // major
        EXPECT_EQ(record[1], 1);  // minor
        EXPECT_EQ(textAt(record.data(), 4), c.description);
        EXPECT_EQ(textAt(record.data(), 261), "Running");
        EXPECT_EQ(wordAt(record.data(), 390), expectedSockets);
        EXPECT_EQ(wordAt(record.data(), 392), 65507);
        // The field starts at 4 and holds 257 bytes, so its last byte is 260, just before the text
        // at 261.
        EXPECT_EQ(record[4 + 256], 0);  // the description's field always ends in NUL
    }
}

// The low byte of the requested version is the major number, so 0x0001 means 1.0.
TEST(PosixNetworkServices, RefusesVersionsBefore1Point1) {
    test::StubEchoService echo;
    PosixNetworkServices net(echo);
    std::array<std::uint8_t, ProgramState::NetworkRecordSize> record{};
    EXPECT_NE(net.startup(0x0001, record.data()), 0);  // 1.0
    EXPECT_NE(net.startup(0x0000, record.data()), 0);
    EXPECT_NE(net.startup(0x0101, nullptr), 0);
    EXPECT_EQ(net.startup(0x0202, record.data()), 0);  // later versions get 1.1
    EXPECT_EQ(wordAt(record.data(), 0), 0x0101);
}

TEST(PosixNetworkServices, HostNameAndNumericAddressComeFromTheResolver) {
    test::StubEchoService echo;
    PosixNetworkServices net(echo);
    // gethostname may leave a cut name unterminated; the zeroed buffer and the size less one keep
    // a NUL at the end.
    char expected[256] = {};
    ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
    EXPECT_EQ(net.hostName(), std::string(expected));

    // None of these asks a DNS server: numeric text needs no lookup, localhost is in
    // /etc/hosts, and a name with an empty label is refused before any query.
    EXPECT_EQ(net.firstAddress("127.0.0.5"), (std::array<std::uint8_t, 4>{127, 0, 0, 5}));
    EXPECT_EQ(net.firstAddress("localhost"), (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
    EXPECT_EQ(net.firstAddress("no-such..host"), std::nullopt);
}

}  // namespace
}  // namespace quorlan
