// Checks StrToInt against an independent reading of the accepted forms, and that every
// value it gives comes back unchanged from its decimal text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/StrToInt.h"

namespace {

// The text is a view without a terminating NUL, so its length is passed to the format.
[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "strtoint_fuzz: %s for '%.*s'\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Blanks, a sign, then decimal up to the 32-bit signed range or "$"/"0x" hexadecimal up
// to 32 bits; nothing else.
std::optional<std::int32_t> expected(std::string_view t) {
    // Only spaces are skipped here; a leading tab is left to fail as a digit. Empty or all-space
    // text has no number.
    std::size_t i = t.find_first_not_of(' ');
    if (i == std::string_view::npos) return std::nullopt;
    bool negative = false;
    if (t[i] == '+' || t[i] == '-') negative = t[i++] == '-';
    bool hex = false;
    // substr() rather than t[i], because after a lone "+" i equals the size, where substr() still
    // gives an empty view.
    if (t.substr(i, 1) == "$") {
        hex = true;
        i += 1;
    } else if (t.substr(i, 2) == "0x" || t.substr(i, 2) == "0X") {
        hex = true;
        i += 2;
    }
    const std::string_view digits = t.substr(i);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (hex ? !isHexDigit(c) : !(c >= '0' && c <= '9')) return std::nullopt;
    // For "000" no other digit is found, min() turns npos into the size and nothing is left, which
    // counts as zero below.
    const std::string_view significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    // Bounding the digits first keeps stoull() from throwing: ten decimal digits fit easily in 64
    // bits. Leading zeros do not count towards the limit.
    if (significant.size() > (hex ? 8u : 10u)) return std::nullopt;
    const std::uint64_t magnitude = significant.empty() ? 0 : std::stoull(std::string(significant), nullptr, hex ? 16 : 10);
    // Decimal "-2147483648" passes and "2147483648" does not. Hexadecimal fills all 32 bits with
    // either sign: "$FFFFFFFF" gives -1 and "-$FFFFFFFF" gives 1.
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    if (magnitude > limit) return std::nullopt;
    // Negating as unsigned wraps by definition, so a magnitude of 0x80000000 becomes the lowest
    // value without signed overflow.
    const std::uint32_t bits = negative ? 0u - static_cast<std::uint32_t>(magnitude) : static_cast<std::uint32_t>(magnitude);
    return static_cast<std::int32_t>(bits);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const quorlan::IntResult r = quorlan::StrToInt(text);
    const std::optional<std::int32_t> want = expected(text);

    if (r.ok() != want.has_value()) fail(r.ok() ? "accepted text it should refuse" : "refused a number", text);
    if (!r.ok()) {
        if (r.error != "'" + std::string(text) + "' is not a valid integer value") fail("wrong error text", text);
        if (r.value != 0) fail("a value beside an error", text);
        return 0;
    }
    if (r.value != *want) fail("wrong value", text);

    // For a negative or hexadecimal input this also exercises the signed decimal form, down to the
    // lowest value.
    const std::string decimal = std::to_string(r.value);
    const quorlan::IntResult back = quorlan::StrToInt(decimal);
    if (!back.ok() || back.value != r.value) fail("decimal text of a value does not convert back", decimal);
    return 0;
}
