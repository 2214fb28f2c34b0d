/*
 * Checks how HistoryDatabase stores silences in real SQLite files in a temporary directory. The
 * tests add rows, end them and read them back, open a file that lacks the table in each of three
 * ways, and offer files that are no history at all. Raw SQL through a separate connection prepares
 * the files that HistoryDatabase would not produce itself.
 */
#include "history/SilenceTable.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "history/HistoryDatabase.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

// Works on the file through its own connection, and sqlite3_open creates a file that is not there
// yet, which is how other.sqlite comes about. A failed ASSERT leaves only this helper, not the
// calling test.
void exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

StoredSilence silence(std::string scope, std::int64_t fromMs, std::int64_t toMs) {
    StoredSilence row;
    row.kind = "silence";
    row.scope = std::move(scope);
    row.startMs = fromMs;
    row.endMs = toMs;
    // The reason holds double quotes, single quotes and a comma, so a text pasted unescaped into
    // SQL would break or come back changed; the first test compares it after reading.
    row.reason = "firmware \"v2\", 'now'";
    row.author = "ana";
    return row;
}

// A file of a build before silences: read as it is, it holds none; opened by a program or
// by `quorlan-monitor silence`, it gets the table and keeps what it held.
TEST(SilenceTable, AFileOfAnEarlierBuildGetsTheTable) {
    test::TempDir dir;
    const std::string path = dir.file("history.sqlite");
    {
        HistoryDatabase db;
        ASSERT_TRUE(db.open(path).ok());
    }
    // The inserted site stands for what the file held before. Counting the sites after each later
    // opening shows that adding the table did not cost the old rows.
    exec(path, "DROP INDEX silences_windows; DROP TABLE silences; INSERT INTO sites VALUES(1, '10.0.0.1', 'Depot');");
    // One row is put in beforehand, so the empty result below proves that reading clears the
    // vector even when the file has no silences table.
    std::vector<StoredSilence> rows{silence("x", 0, 1)};
    {
        HistoryDatabase reader;
        ASSERT_TRUE(reader.openForReading(path).ok());
        EXPECT_TRUE(reader.readSilenceRows(rows).ok());
        EXPECT_TRUE(rows.empty());
    }
    // The first pass finds no table and has to create it, the second finds it with one row. Both
    // rows must be there at the end, so the second opening may not recreate the table.
    for (const bool byCommand : {true, false}) {
        HistoryDatabase db;
        ASSERT_TRUE((byCommand ? db.openForSilences(path, std::chrono::milliseconds(100)) : db.open(path)).ok());
        std::int64_t id = 0;
        ASSERT_TRUE(db.addSilence(silence("10.0.0.1", 1000, 2000), id).ok());
        EXPECT_GT(id, 0);
        EXPECT_EQ(db.sites().size(), 1u);
    }
    HistoryDatabase db;
    ASSERT_TRUE(db.openForReading(path).ok());
    ASSERT_TRUE(db.readSilenceRows(rows).ok());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].reason, "firmware \"v2\", 'now'");
    EXPECT_LT(rows[0].id, rows[1].id);
}

// Ending early ends once; a maintenance occurrence kept by two programs is one row.
TEST(SilenceTable, EndsOnceAndKeepsEachMaintenanceOccurrenceOnce) {
    test::TempDir dir;
    HistoryDatabase db;
    ASSERT_TRUE(db.open(dir.file("history.sqlite")).ok());
    std::int64_t id = 0;
    ASSERT_TRUE(db.addSilence(silence("{group: South region}", 1000, 9000), id).ok());
    bool found = false, ended = false;
    ASSERT_TRUE(db.endSilence(id, 5000, found, ended).ok());
    EXPECT_TRUE(found && ended);
    ASSERT_TRUE(db.endSilence(id, 6000, found, ended).ok());
    EXPECT_TRUE(found);
    EXPECT_FALSE(ended) << "the first end stands";
    // Only one silence has been added so far, so id + 1 names no row: found is false, whereas the
    // second ending above found its row but changed nothing.
    ASSERT_TRUE(db.endSilence(id + 1, 6000, found, ended).ok());
    EXPECT_FALSE(found);

    StoredSilence window = silence("10.99.2.0/24", 60'000, 120'000);
    window.kind = "maintenance";
    window.name = "firmware";
    std::int64_t first = 0, second = 0;
    ASSERT_TRUE(db.addSilence(window, first).ok());
    ASSERT_TRUE(db.addSilence(window, second).ok());
    EXPECT_EQ(first, second);
    ASSERT_TRUE(db.endSilence(first, 90'000, found, ended).ok());
    EXPECT_FALSE(found) << "maintenance comes from the rules file and is not ended by hand";
    std::vector<StoredSilence> rows;
    ASSERT_TRUE(db.readSilenceRows(rows).ok());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].endedMs, 5000);
    EXPECT_FALSE(rows[1].endedMs);
}

// `quorlan-monitor silence` on a file that is no history file says so and changes nothing.
TEST(SilenceTable, RefusesAFileThatIsNoHistory) {
    test::TempDir dir;
    exec(dir.file("other.sqlite"), "CREATE TABLE notes(text TEXT);");
    dir.write("text.sqlite", "not a database at all, just some text that is long enough to be a header....\n");
    // Three refusals differ in cause: a sound SQLite file with foreign tables, a file that is not
    // SQLite, and no file. The last must stay absent, so opening may not create it.
    for (const char* name : {"other.sqlite", "text.sqlite", "missing.sqlite"}) {
        HistoryDatabase db;
        const auto status = db.openForSilences(dir.file(name), std::chrono::milliseconds(100));
        EXPECT_FALSE(status.ok()) << name;
        EXPECT_FALSE(status.reason.empty()) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.sqlite")));
}

}  // namespace
}  // namespace quorlan
