#pragma once

#include <array>
#include <cstdint>

#include "state/ProgramState.h"

namespace quorlan {

// The seven captions of the Winsock information dialog, from top to bottom: version,
// description, status, socket limit, datagram limit, host name, host address.
// When the network start-up did not fill the record, the captions stand without values:
// an unfilled record is never read as text.
std::array<Text, 7> networkInfoCaptions(const ProgramState& state);

// The line below them: how IPv6 is pinged, "IPv6: ICMPv6 datagram socket"; "IPv6: " alone
// while network start-up has not run.
Text networkInfoIpv6Caption(const ProgramState& state);

// The same from a filled 400-byte record and the host's identity.
std::array<Text, 7> networkInfoCaptions(const std::uint8_t* record, const Text& hostName,
                                     const Text& hostAddress);

}  // namespace quorlan
