/*
 * Checks how a site's last status is rebuilt from its stored changes, first on lists built in
 * memory and then through a real file in a temporary folder. The list cases call keptStateOf
 * directly, so they need no database. The file cases go through readKeptStates, which takes a path
 * and the sites to look up, and joins the stored changes with the degraded record kept under
 * DegradedKey.
 */
#include "history/KeptState.h"

#include <gtest/gtest.h>

#include "history/HistoryDatabase.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

WallTime at(int s) { return WallTime{std::chrono::seconds(s)}; }

// The text repeats the second, so a wrong sinceText shows which change was picked: change(20, ...)
// gives "clock 20".
StoredChange change(int s, const std::string& from, const std::string& to) {
    return {at(s), statusFromText(from), statusFromText(to), "clock " + std::to_string(s)};
}

TEST(KeptState, TheLastStatusSinceItBeganWithTheChangesBetweenUpAndDown) {
    // A change with an empty old status is a run's first result and adds nothing to the count.
    // With Up at 10, DOWN at 20 and DOWN again at 30 after a restart, the outage still starts at
    // 20 and the count is 1; Up at 40 makes it 2.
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

// A change a hold kept back was never told, unless a later run's first result told it.
TEST(KeptState, AStatusIsToldUnlessAHoldKeptBackAllOfIt) {
    // Takes its change by value, so the mark is set on a copy.
    const auto held = [](StoredChange c) {
        c.heldBack = true;
        return c;
    };
    // Only changes since the current status began count: DOWN told at 10 and Up held back at 20
    // give false, as the Up itself was never told.
    const struct {
        const char* name;
        std::vector<StoredChange> changes;
        bool told;
    } cases[] = {
        {"told", {change(10, "Up", "DOWN")}, true},
        {"held back", {held(change(10, "Up", "DOWN"))}, false},
        {"held back, told by the next run", {held(change(10, "Up", "DOWN")), change(20, "", "DOWN")}, true},
        {"held back twice", {held(change(10, "Up", "DOWN")), held(change(20, "", "DOWN"))}, false},
        {"told, then a later run held", {change(10, "Up", "DOWN"), held(change(20, "", "DOWN"))}, true},
        {"an earlier status's verdict does not carry over", {change(10, "Up", "DOWN"), held(change(20, "DOWN", "Up"))},
         false},
    };
    // The result is dereferenced unchecked, so each case needs at least one change.
    for (const auto& c : cases) EXPECT_EQ(keptStateOf(c.changes)->told, c.told) << c.name;
}

TEST(KeptState, NoFileIsNothingKeptAndNoFileMade) {
    test::TempDir dir;
    EXPECT_TRUE(readKeptStates(dir.file("none.sqlite"), {{"10.0.0.1", "Depot"}}).empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.sqlite")));
}

// The degraded links kept beside the changes: an Up site's come back with whether they were
// told; a site DOWN since, or not in the list, has none. Any bytes of a location survive.
TEST(KeptState, DegradedLinksComeBackForSitesStillUp) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    // The tab, backslash, newline and lone non-ASCII byte must survive the record's text form.
    const SiteKey told{"10.0.0.1", "Depot\tback\\room\n\xE9"}, untold{"10.0.0.2", ""}, down{"10.0.0.3", "Yard"};
    const std::map<SiteKey, bool> record{{told, true}, {untold, false}, {down, true}, {{"10.0.0.9", "Gone"}, true}};
    EXPECT_EQ(degradedFromRecord(degradedRecordText(record)), record);
    {
        // Closed at the end of this block, before readKeptStates opens the same path.
        HistoryDatabase db;
        ASSERT_TRUE(db.open(path).ok());
        const auto changeOf = [](const SiteKey& site, const char* to) {
            return StateChange{site, {{}, at(10)}, SiteStatus::NotVisited, statusFromText(to), "clock", "line"};
        };
        ASSERT_TRUE(db.write({}, {changeOf(told, "Up"), changeOf(untold, "Up"), changeOf(down, "DOWN")}).ok());
        ASSERT_TRUE(db.keepText(DegradedKey, degradedRecordText(record)).ok());
    }
    const auto kept = readKeptStates(path, {told, untold, down});
    // "Gone" is in the record but was not asked for, so three sites come back, not four.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_TRUE(kept.at(told).degraded);
    EXPECT_TRUE(kept.at(told).degradedTold);
    EXPECT_TRUE(kept.at(untold).degraded);
    EXPECT_FALSE(kept.at(untold).degradedTold);
    // Recorded as degraded, yet its last stored change is DOWN, which overrides the record.
    EXPECT_FALSE(kept.at(down).degraded);
}

}  // namespace
}  // namespace quorlan
