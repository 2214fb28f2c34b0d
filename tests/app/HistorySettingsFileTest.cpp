/*
 * Checks where the history database is placed and how many days it keeps, as ReadHistorySettings
 * derives them from trov.ini and the two folder arguments.
 */
#include "app/HistorySettingsFile.h"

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
    const Case cases[] = {
        {"/data", "/home/ann", "/data/quorlan/history.sqlite"},
        {nullptr, "/home/ann", "/home/ann/.local/share/quorlan/history.sqlite"},
        {"", "/home/ann", "/home/ann/.local/share/quorlan/history.sqlite"},
        {"relative/dir", "/home/ann", "/home/ann/.local/share/quorlan/history.sqlite"},  // must be absolute
    };
    ProgramState state;
    // No trov.ini can be found here, so the path depends on the two arguments alone. An unset,
    // empty or relative first one falls back to .local/share under the home folder.
    state.programFolder = "/nonexistent-folder/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        EXPECT_EQ(ReadHistorySettings(state, c.xdg, c.home).path, c.path);
    }
}

TEST(HistorySettings, DaysComeFromTheHistorySection) {
    struct Case {
        const char* ini;  // nullptr: no settings file
        int days;
    };
    // $10 is hexadecimal and gives 16; blanks, carriage returns and the case of the section name
    // do not matter. 0 is a value of its own and stays 0, while text that is no number falls back
    // to 30.
    const Case cases[] = {
        {nullptr, 30},
        {"[Ping]\nPing1=2\n", 30},
        {"[History]\nDays=7\n", 7},
        {"[history]\r\n days = $10 \r\n", 16},
        {"[History]\nDays=0\n", 0},
        {"[History]\nDays=a week\n", 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "(no file)");
        test::TempDir dir;
        if (c.ini) dir.write("trov.ini", c.ini);
        ProgramState state;
        state.programFolder = dir.folder();
        EXPECT_EQ(ReadHistorySettings(state, "/data", "/home/ann").retentionDays, c.days);
    }
}

}  // namespace
}  // namespace quorlan
