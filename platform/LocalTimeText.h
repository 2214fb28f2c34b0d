#pragma once

#include <cstdint>
#include <string>

namespace quorlan {

// A moment (seconds since the epoch) on the local clock, as strftime's `format` writes it
// ("%H:%M", "%Y-%m-%d %H:%M"); at most 63 characters.
std::string localTimeText(std::int64_t seconds, const char* format);

}  // namespace quorlan
