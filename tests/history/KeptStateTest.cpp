#include "history/KeptState.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

WallTime at(int s) { return WallTime{std::chrono::seconds(s)}; }

StoredChange change(int s, const std::string& from, const std::string& to) {
    return {at(s), statusFromText(from), statusFromText(to), "clock " + std::to_string(s)};
}

TEST(KeptState, TheLastStatusSinceItBeganWithTheChangesBetweenUpAndDown) {
    const struct {
        const char* name;
        std::vector<StoredChange> changes;
        std::optional<KeptSiteState> kept;
    } cases[] = {
        {"nothing stored", {}, std::nullopt},
        {"one first Up", {change(10, "", "Up")}, KeptSiteState{SiteStatus::Up, "clock 10", at(10), true, 0}},
        {"an outage that a restart went through keeps its start",
         {change(10, "", "Up"), change(20, "Up", "DOWN"), change(30, "", "DOWN")},
         KeptSiteState{SiteStatus::Down, "clock 20", at(20), true, 1}},
        {"up again after it",
         {change(10, "", "Up"), change(20, "Up", "DOWN"), change(30, "", "DOWN"), change(40, "DOWN", "Up")},
         KeptSiteState{SiteStatus::Up, "clock 40", at(40), true, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto kept = keptStateOf(c.changes);
        ASSERT_EQ(kept.has_value(), c.kept.has_value());
        if (!kept) continue;
        EXPECT_EQ(kept->status, c.kept->status);
        EXPECT_EQ(kept->sinceText, c.kept->sinceText);
        EXPECT_EQ(kept->since, c.kept->since);
        EXPECT_EQ(kept->changes, c.kept->changes);
    }
}

TEST(KeptState, NoFileIsNothingKeptAndNoFileMade) {
    test::TempDir dir;
    EXPECT_TRUE(readKeptStates(dir.file("none.sqlite"), {{"10.0.0.1", "Depot"}}).empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.sqlite")));
}

}  // namespace
}  // namespace quorlan
