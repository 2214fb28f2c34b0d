/*
 * Checks isNews() over a table of status pairs, where an empty old status stands for a site's
 * first result.
 */
#include "alerts/ChangeNews.h"

#include <gtest/gtest.h>

namespace quorlan {
namespace {

TEST(ChangeNews, OnlyAFirstUpIsNoNews) {
    const struct {
        const char* name;
        const char* oldStatus;
        const char* newStatus;
        bool news;
    } cases[] = {
        {"first result Up", "", "Up", false},
        {"first result DOWN", "", "DOWN", true},
        {"goes down", "Up", "DOWN", true},
        {"comes back", "DOWN", "Up", true},
    };
    // The case name is printed on failure, since each row runs through the same line.
    for (const auto& c : cases) {
        StateChange change;
        change.oldStatus = statusFromText(c.oldStatus);
        change.newStatus = statusFromText(c.newStatus);
        EXPECT_EQ(isNews(change), c.news) << c.name;
    }
}

}  // namespace
}  // namespace quorlan
