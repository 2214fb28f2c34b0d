#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorlan {

// A conversion that either gives a value or says why not, in the words users see.
struct IntResult {
    std::int32_t value = 0;
    std::string error;  // empty when the text converted
    bool ok() const { return error.empty(); }
};

// Leading blanks, an optional sign, then decimal digits, or "$" / "0x" / "0X" and
// hexadecimal digits. Decimal must fit 32 signed bits; hexadecimal may use all 32 bits
// ("$FFFFFFFF" is -1). Anything else, the empty text included, is an error
// "'<text>' is not a valid integer value".
IntResult StrToInt(std::string_view text);

}  // namespace quorlan
