/*
 * Checks the captions made from the network record, a block of bytes with fields at fixed offsets,
 * and from the host names and IPv6 method beside it in the program state. The tests write the
 * bytes directly and compare the finished captions. Values appear once networkRecordFilled is set;
 * before that each caption ends after its label.
 */
#include "app/NetworkInfoText.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quorlan {
namespace {

// Stores the low byte first whatever the machine's own byte order, so 0x0201 becomes the bytes 01
// 02.
void putWord(std::uint8_t* record, std::size_t at, std::uint16_t value) {
    record[at] = static_cast<std::uint8_t>(value & 0xff);
    record[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

TEST(SockInfoText, FormatsEveryFieldOfAFilledRecord) {
    ProgramState state;
    std::uint8_t* r = state.networkRecord.get();
    putWord(r, 0, 0x0201);  // major 1 in the low byte, minor 2 in the high byte
    std::strcpy(reinterpret_cast<char*>(r + 4), "Quorlan ICMP datagram socket");
    std::strcpy(reinterpret_cast<char*>(r + 261), "Running");
    // 65535 is the largest value a word can hold; read as a signed number it would come out as -1.
    putWord(r, 390, 65535);
    putWord(r, 392, 0);
    state.networkRecordFilled = true;
    state.hostName = "monitor-pc";
    state.hostAddress = "192.168.0.7";

    const std::array<Text, 7> expected = {
        "Version: 1.2",         "Description: Quorlan ICMP datagram socket",
        "Status: Running",      "Max Sockets: 65535",
        "Largest UDP Datagram: 0 bytes", "Host Name: monitor-pc",
        "Host IP: 192.168.0.7"};
    EXPECT_EQ(networkInfoCaptions(state), expected);
}

TEST(SockInfoText, ATextWithoutItsZeroStopsAtTheEndOfItsField) {
    ProgramState state;
    std::uint8_t* r = state.networkRecord.get();
    // The text fills its field to the last byte: 4 + 257 is 261, where the status begins, and 261
    // + 129 is 390, where the socket count begins. Reading on to a zero byte would carry the
    // description into the status.
    std::memset(r + 4, 'd', 257);
    std::memset(r + 261, 's', 129);
    state.networkRecordFilled = true;
    const auto captions = networkInfoCaptions(state);
    EXPECT_EQ(captions[1], "Description: " + std::string(257, 'd'));
    EXPECT_EQ(captions[2], "Status: " + std::string(129, 's'));
}

TEST(SockInfoText, AnUnfilledRecordGivesCaptionsWithoutValues) {
    ProgramState state;
    // Bytes that would show up as text and numbers if the flag were not looked at first.
    std::memset(state.networkRecord.get(), 'x', ProgramState::NetworkRecordSize);
    const std::array<Text, 7> expected = {"Version: ",   "Description: ", "Status: ", "Max Sockets: ",
                                          "Largest UDP Datagram: ", "Host Name: ", "Host IP: "};
    EXPECT_EQ(networkInfoCaptions(state), expected);
    state.networkRecord.reset();  // released by Startup::close
    // With the record gone the pointer is null, and the captions must come out without reading
    // through it.
    EXPECT_EQ(networkInfoCaptions(state), expected);
}

TEST(SockInfoText, TheIpv6LineNamesItsMethodOnceStartUpHasRun) {
    ProgramState state;
    state.ipv6EchoMethod = "raw ICMPv6 socket";
    // The method is known here, yet it stays hidden until the same flag as for the other captions
    // is set.
    EXPECT_EQ(networkInfoIpv6Caption(state), "IPv6: ") << "the record is not filled yet";
    state.networkRecordFilled = true;
    EXPECT_EQ(networkInfoIpv6Caption(state), "IPv6: raw ICMPv6 socket");
}

}  // namespace
}  // namespace quorlan
