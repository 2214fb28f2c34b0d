/*
 * Parses the text in one pass: blanks, sign, base prefix, then digits gathered in a 64-bit
 * magnitude that is checked against a limit after each digit. The sign is applied last, and a
 * failure quotes the whole text in its message.
 */
#include "platform/StrToInt.h"

namespace quorlan {

namespace {

int digitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

IntResult invalid(std::string_view text) {
    return {0, "'" + std::string(text) + "' is not a valid integer value"};
}

}  // namespace

IntResult StrToInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;

    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches text without digits, such as "", "-" or "0x".
    if (i == text.size()) return invalid(text);

    // Hexadecimal spans the whole unsigned 32-bit range; decimal stops at 2^31 (-2^31 only).
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int d = digitValue(text[i], base);
        if (d < 0) return invalid(text);
        magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
        // Checking after each digit keeps the magnitude within 32 bits, so the next multiplication
        // cannot overflow 64.
        if (magnitude > limit) return invalid(text);
    }

    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    // Unsigned negation wraps: for "-2147483648" the bits 0x80000000 stay 0x80000000, the smallest
    // int32_t.
    if (negative) bits = 0u - bits;
    return {static_cast<std::int32_t>(bits), {}};
}

}  // namespace quorlan
