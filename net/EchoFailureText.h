#pragma once

#include <cstdint>
#include <string>

#include "net/EchoService.h"

namespace quorlan {

// Why an echo failed, in words that fit into a sentence: "timed out after 2 s", "host
// unreachable (ICMP 3/1) from 10.1.1.1", "address unreachable (ICMPv6 1/3) from
// 2001:db8::1", "send failed: Network is unreachable", "reply with 16 data bytes instead
// of 32". "" for a reply echoing the 32 bytes.
std::string echoFailureText(const EchoResult& result, std::uint32_t timeoutMs);

}  // namespace quorlan
