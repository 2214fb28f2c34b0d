/*
 * Works on its own copy of the list, so the caller must store the result.
 */
#include "ping/PingHistory.h"

#include <algorithm>

namespace quorlan {

std::vector<std::string> updatedPingHistory(std::vector<std::string> items, const std::string& text) {
    if (items.size() >= 6) {
        // Leaves the first entry moved-from, so it must be assigned next.
        std::shift_right(items.begin(), items.end(), 1);
        items.front() = text;
        return items;
    }
    if (std::find(items.begin(), items.end(), text) == items.end()) items.push_back(text);
    return items;
}

}  // namespace quorlan
