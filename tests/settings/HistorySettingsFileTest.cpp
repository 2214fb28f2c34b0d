/*
 * Checks where the history database is placed and which limits the [History] section sets for it.
 * ReadHistorySettings takes the two environment values as arguments, so the tests pass them in and
 * leave the real environment alone.
 */
#include "settings/HistorySettingsFile.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

TEST(HistorySettings, PathFollowsXdgDataHome) {
    struct Case {
        const char* xdg;
        const char* home;
        std::string path;
    };
    // An XDG_DATA_HOME that is unset, empty or relative falls back to .local/share under the home
    // folder.
    const Case cases[] = {
        {"/data", "/home/ann", "/data/quorlan/history.sqlite"},
        {nullptr, "/home/ann", "/home/ann/.local/share/quorlan/history.sqlite"},
        {"", "/home/ann", "/home/ann/.local/share/quorlan/history.sqlite"},
        {"relative/dir", "/home/ann", "/home/ann/.local/share/quorlan/history.sqlite"},  // must be absolute
    };
    ProgramState state;
    state.programFolder = "/nonexistent-folder/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        EXPECT_EQ(ReadHistorySettings(state, c.xdg, c.home).path, c.path);
    }
}

TEST(HistorySettings, RetentionAndCapComeFromTheHistorySection) {
    struct Case {
        const char* ini;  // nullptr: no settings file
        int days, rawDays, maxMegabytes;
    };
    // Zero is a value of its own: Days=0 and MaxMegabytes=0 are taken and not replaced by 400 and
    // 1024. $10 is hexadecimal, hence 16.
    const Case cases[] = {
        {nullptr, 400, 7, 1024},
        {"[Ping]\nPing1=2\n", 400, 7, 1024},
        {"[History]\nDays=7\n", 7, 7, 1024},
        {"[history]\r\n days = $10 \r\n", 16, 7, 1024},
        {"[History]\nDays=0\n", 0, 7, 1024},
        {"[History]\nDays=a week\n", 400, 7, 1024},
        {"[History]\nRawDays=2\nMaxMegabytes=64\n", 400, 2, 64},
        // A bad value keeps its own default and leaves the others read.
        {"[History]\nRawDays=x\nmaxmegabytes=0\nDays=90\n", 90, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "(no file)");
        // A new folder for each case, so the one without a file cannot find the file of another.
        test::TempDir dir;
        if (c.ini) dir.write("trov.ini", c.ini);
        ProgramState state;
        state.programFolder = dir.folder();
        const HistorySettings s = ReadHistorySettings(state, "/data", "/home/ann");
        EXPECT_EQ(s.retentionDays, c.days);
        EXPECT_EQ(s.rawDays, c.rawDays);
        EXPECT_EQ(s.maxMegabytes, c.maxMegabytes);
    }
}

}  // namespace
}  // namespace quorlan
