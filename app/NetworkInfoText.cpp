/*
 * Builds the caption strings of a network information dialog from a raw byte record and the host's
 * name and address. The overload taking the state decides: with a filled record it hands over to
 * the one that decodes numbers and text at fixed offsets, otherwise it returns bare labels, with
 * the two host lines still completed.
 */
#include "app/NetworkInfoText.h"

#include <cstring>
#include <string>

namespace quorlan {

namespace {

constexpr const char* kVersion = "Version: ";
constexpr const char* kDescription = "Description: ";
constexpr const char* kStatus = "Status: ";
constexpr const char* kMaxSockets = "Max Sockets: ";
constexpr const char* kMaxDatagram = "Largest UDP Datagram: ";
constexpr const char* kHostName = "Host Name: ";
constexpr const char* kHostAddress = "Host IP: ";

// Each field starts where the one before it ends: 4 + 257 = 261 and 261 + 129 = 390. The last byte
// read is 393.
constexpr std::size_t kDescriptionAt = 4, kDescriptionSize = 257;
constexpr std::size_t kStatusAt = 261, kStatusSize = 129;
constexpr std::size_t kMaxSocketsAt = 390, kMaxDatagramAt = 392;

std::uint16_t word(const std::uint8_t* record, std::size_t at) {
    // Low byte first, whatever the machine's own byte order: bytes 02 01 give 0x0102.
    return static_cast<std::uint16_t>(record[at] | (record[at + 1] << 8));
}

// Up to the terminating zero, but never past the field, so that a record without one
// cannot make us read beyond it.
Text zeroTerminated(const std::uint8_t* record, std::size_t at, std::size_t size) {
    const auto* begin = reinterpret_cast<const char*>(record + at);
    const void* zero = std::memchr(begin, 0, size);
    const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - begin) : size;
    return Text(begin, length);
}

}  // namespace

std::array<Text, 7> networkInfoCaptions(const std::uint8_t* record, const Text& hostName,
                                     const Text& hostAddress) {
    const std::uint16_t version = word(record, 0);
    return {
        kVersion + std::to_string(version & 0xff) + "." + std::to_string(version >> 8),
        kDescription + zeroTerminated(record, kDescriptionAt, kDescriptionSize),
        kStatus + zeroTerminated(record, kStatusAt, kStatusSize),
        kMaxSockets + std::to_string(word(record, kMaxSocketsAt)),
        kMaxDatagram + std::to_string(word(record, kMaxDatagramAt)) + " bytes",
        kHostName + hostName,
        kHostAddress + hostAddress,
    };
}

Text networkInfoIpv6Caption(const ProgramState& state) {
    return "IPv6: " + (state.networkRecordFilled ? state.ipv6EchoMethod : Text());
}

std::array<Text, 7> networkInfoCaptions(const ProgramState& state) {
    // The flag vouches for the bytes and the pointer for their presence; decoding needs both.
    if (state.networkRecordFilled && state.networkRecord)
        return networkInfoCaptions(state.networkRecord.get(), state.hostName, state.hostAddress);
    return {kVersion, kDescription, kStatus, kMaxSockets, kMaxDatagram,
            kHostName + state.hostName, kHostAddress + state.hostAddress};
}

}  // namespace quorlan
