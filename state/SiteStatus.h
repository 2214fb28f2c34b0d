#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace quorlan {

// A site's state: no result yet since its list was loaded, Up, or DOWN.
enum class SiteStatus : std::uint8_t { NotVisited, Up, Down };

// The Status cell's and the log line's text: "", "Up" or "DOWN".
const std::string& statusText(SiteStatus status);
// The status a stored text names; NotVisited for any other text.
SiteStatus statusFromText(std::string_view text);

inline std::ostream& operator<<(std::ostream& out, SiteStatus status) {
    return out << (status == SiteStatus::NotVisited ? "(not visited)" : statusText(status));
}

}  // namespace quorlan
