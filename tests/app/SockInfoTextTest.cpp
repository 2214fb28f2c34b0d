/*
 * Checks the seven captions made from the network record and the host fields of the program state.
 * The tests lay out the record byte by byte, then compare the text for a filled record, for texts
 * without an end mark and for a record that is unfilled or released.
 */
#include "app/SockInfoText.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quorlan {
namespace {

// Stores the low byte first whatever the machine's own order, so 0x0201 becomes the bytes 01 and
// 02.
void putWord(std::uint8_t* record, std::size_t at, std::uint16_t value) {
    record[at] = static_cast<std::uint8_t>(value & 0xff);
    record[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

TEST(SockInfoText, FormatsEveryFieldOfAFilledRecord) {
    ProgramState state;
    std::uint8_t* r = state.WinsockData.get();
    putWord(r, 0, 0x0201);  // major 1 in the low byte, minor 2 in the high byte
    std::strcpy(reinterpret_cast<char*>(r + 4), "Quorlan ICMP datagram socket");
    std::strcpy(reinterpret_cast<char*>(r + 261), "Running");
    putWord(r, 390, 65535);
    putWord(r, 392, 0);
    state.WinsockFilled = true;
    state.HostName = "monitor-pc";
    state.HostAddress = "192.168.0.7";

    const std::array<Text, 7> expected = {
        "Version: 1.2",         "Description: Quorlan ICMP datagram socket",
        "Status: Running",      "Max Sockets: 65535",
        "Largest UDP Datagram: 0 bytes", "Host Name: monitor-pc",
        "Host IP: 192.168.0.7"};
    EXPECT_EQ(sockInfoCaptions(state), expected);
}

TEST(SockInfoText, ATextWithoutItsZeroStopsAtTheEndOfItsField) {
    ProgramState state;
    std::uint8_t* r = state.WinsockData.get();
    // The fields adjoin: 4 + 257 = 261 and 261 + 129 = 390. Reading past the first would add the
    // second's letters.
    std::memset(r + 4, 'd', 257);
    std::memset(r + 261, 's', 129);
    state.WinsockFilled = true;
    const auto captions = sockInfoCaptions(state);
    EXPECT_EQ(captions[1], "Description: " + std::string(257, 'd'));
    EXPECT_EQ(captions[2], "Status: " + std::string(129, 's'));
}

TEST(SockInfoText, AnUnfilledRecordGivesCaptionsWithoutValues) {
    ProgramState state;
    // The filled flag decides, not the bytes, so this filler must not show.
    std::memset(state.WinsockData.get(), 'x', ProgramState::WinsockDataSize);
    const std::array<Text, 7> expected = {"Version: ",   "Description: ", "Status: ", "Max Sockets: ",
                                          "Largest UDP Datagram: ", "Host Name: ", "Host IP: "};
    EXPECT_EQ(sockInfoCaptions(state), expected);
    state.WinsockData.reset();  // released by FormClose
    EXPECT_EQ(sockInfoCaptions(state), expected);
}

}  // namespace
}  // namespace quorlan
