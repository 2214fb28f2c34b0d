#pragma once

#include <string>
#include <vector>

namespace quorlan {

// The address history after a series on `text` starts. With fewer than six entries an
// exact (case-sensitive) duplicate leaves the list alone and anything else is appended;
// from six entries on every series shifts the list down, drops the last entry and puts
// `text` on top, listed or not.
std::vector<std::string> updatedPingHistory(std::vector<std::string> items, const std::string& text);

}  // namespace quorlan
