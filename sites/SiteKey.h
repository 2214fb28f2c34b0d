#pragma once

#include <string>

namespace quorlan {

// A site as the list names it: its address text and its location.
struct SiteKey {
    std::string address;
    std::string location;
    auto operator<=>(const SiteKey&) const = default;
};

}  // namespace quorlan
