/*
 * Checks updatedPingHistory as a pure function from a list and a text to the next list. Each table
 * row feeds its texts through it one by one and compares only the final list.
 */
#include "ping/PingHistory.h"

#include <gtest/gtest.h>

namespace quorlan {
namespace {

using List = std::vector<std::string>;

List pingInTurn(List items, const List& texts) {
    for (const auto& t : texts) items = updatedPingHistory(items, t);
    return items;
}

TEST(PingHistory, FollowsTheListRules) {
    struct Case {
        const char* name;
        List before;
        List pinged;
        List after;
    };
    // In the fifth row X first gives X, A, B, C, D, E. Then A goes on top while its older entry
    // stays, and E drops: A, X, A, B, C, D.
    const Case cases[] = {
        {"repeats are skipped below six", {}, {"A", "B", "A", "C"}, {"A", "B", "C"}},
        {"duplicates compare case-sensitively", {"host"}, {"HOST"}, {"host", "HOST"}},
        {"the sixth entry is appended", {"A", "B", "C", "D", "E"}, {"F"}, {"A", "B", "C", "D", "E", "F"}},
        {"from six a new text goes on top and the last drops",
         {"A", "B", "C", "D", "E", "F"}, {"X"}, {"X", "A", "B", "C", "D", "E"}},
        {"from six a listed text goes on top again",
         {"A", "B", "C", "D", "E", "F"}, {"X", "A"}, {"A", "X", "A", "B", "C", "D"}},
        {"from six even the top entry is shifted down",
         {"A", "B", "C", "D", "E", "F"}, {"A"}, {"A", "A", "B", "C", "D", "E"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pingInTurn(c.before, c.pinged), c.after);
    }
}

}  // namespace
}  // namespace quorlan
