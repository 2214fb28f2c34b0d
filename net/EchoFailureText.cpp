/*
 * Puts the outcome of an echo into a phrase without a capital or final stop, so that it can be set
 * inside a sentence. echoFailureText() picks the words by outcome, and the helpers trim texts from
 * elsewhere to fit.
 */
#include "net/EchoFailureText.h"

#include <cctype>
#include <cstring>

#include "net/IcmpPacket.h"

namespace quorlan {

namespace {

// Reads the bytes as they lie in memory, which for network order is the written order on any host.
std::string dottedAddress(std::uint32_t networkOrder) {
    const auto* b = reinterpret_cast<const unsigned char*>(&networkOrder);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

// "Destination host unreachable" reads "host unreachable" in a sentence of our own.
std::string icmpWords(bool v6, std::uint8_t type, std::uint8_t code) {
    std::string words = v6 ? icmp::errorTextV6(type, code) : icmp::errorText(type, code);
    const std::string prefix = "Destination ";
    // rfind() from position 0 matches only at the start, so the word elsewhere in the text stays.
    if (words.rfind(prefix, 0) == 0) words.erase(0, prefix.size());
    if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
}

std::string withoutFinalStop(std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// 2000 reads "2 s", but 1500 stays "1500 ms" rather than being rounded.
std::string duration(std::uint32_t ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

}  // namespace

std::string echoFailureText(const EchoResult& r, std::uint32_t timeoutMs) {
    switch (r.outcome) {
    case EchoOutcome::Reply:
        if (r.reply.dataSize == 32) return "";
        return "reply with " + std::to_string(r.reply.dataSize) + " data bytes instead of 32";
    case EchoOutcome::Timeout:
        return "timed out after " + duration(timeoutMs);
    case EchoOutcome::IcmpError: {
        // Either address can settle the family, so one left unset does no harm.
        const bool v6 = r.sentTo.isV6() || r.reporterAddress.isV6();
        std::string text = icmpWords(v6, r.icmpType, r.icmpCode) + (v6 ? " (ICMPv6 " : " (ICMP ") +
                           std::to_string(r.icmpType) + "/" + std::to_string(r.icmpCode) + ")";
        // The full address is preferred; the 32-bit IPv4 field serves when that is unspecified.
        if (!icmp::isUnspecified(r.reporterAddress))
            text += " from " + toString(r.reporterAddress);
        else if (r.reporter != 0)
            text += " from " + dottedAddress(r.reporter);
        return text;
    }
    case EchoOutcome::SendError:
        if (r.errorNumber != 0) return std::string("send failed: ") + std::strerror(r.errorNumber);
        return "send failed: " + withoutFinalStop(r.detail);
    }
    return "";
}

}  // namespace quorlan
