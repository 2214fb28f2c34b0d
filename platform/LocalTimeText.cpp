/*
 * Formats epoch seconds through local calendar fields and a stack buffer.
 */
#include "platform/LocalTimeText.h"

#include <ctime>

namespace quorlan {

std::string localTimeText(std::int64_t seconds, const char* format) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, format, &local);
    // When the text needs over 63 characters, n is 0 and the result empty.
    return std::string(text, n);
}

}  // namespace quorlan
