/*
 * Checks that ReadSettings brings the settings file into the program state and the Setup page's
 * controls, and that the two writers put it back without disturbing other lines. The reading tests
 * go through readWith, which builds a folder, a state and fake controls for each call and returns
 * what both ended up with. The writing tests compare the exact text of the file, then read it into
 * a fresh state to close the circle.
 */
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include "tests/support/FakeWindow.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using Positions = SetupPositions;

// settings comes from the state and updowns from the controls; they are kept apart so that a value
// reaching only one of them is noticed.
struct Read {
    Positions settings;
    std::string dataFilePath;
    Positions updowns;
};

// A null iniText means no file at all, which is not the same as an empty one. previousPath is the
// data file path the state holds before the reading.
Read readWith(const std::string* iniText, const std::string& previousPath = "") {
    test::TempDir dir;
    if (iniText) dir.write("trov.ini", *iniText);
    ProgramState state;
    state.programFolder = dir.folder();
    state.dataFilePath = previousPath;
    test::FakeSetupControls setup;
    ReadSettings(state, setup);
    return {positionsOf(state.settings), state.dataFilePath, setup.positions};
}

TEST(ReadSettings, TakesWhatTheFileHoldsAndKeepsTheRest) {
    // The ten numbers are Ping1 to Ping4, SitesAtOnce, DownAfter, UpAfter, LossWarn, RttWarn and
    // EchoesPerSecond; untouched they are 2, 2, 1000, 3, 64, 1, 1, 10, 0, 1000. The first four
    // wrap to signed 16 bits: 40000 becomes 40000 - 65536 = -25536. The others are checked before
    // any wrap: SitesAtOnce=65537 would wrap to 1, a valid value, and gives 64 instead. A dollar
    // sign marks hexadecimal, so $400 is 1024 and $64 is 100.
    struct Case {
        const char* name;
        std::string ini;
        Positions settings;
        const char* dataFilePath;
    } cases[] = {
        {"all four and the path", "[Ping]\nPing1=4\nPing2=3\nPing3=500\nPing4=10\n[DatFile]\nDatFile=/d/a.dat\n",
         {4, 3, 500, 10, 64, 1, 1, 10, 0, 1000}, "/d/a.dat"},
        {"only Ping1 and Ping3", "[Ping]\nPing1=5\nPing3=250\n", {5, 2, 250, 3, 64, 1, 1, 10, 0, 1000}, ""},
        {"letters in Ping2 stop the reading after Ping1, the path is read first",
         "[Ping]\nPing1=7\nPing2=two\nPing3=9\nPing4=9\n[DatFile]\nDatFile=/d/b.dat\n",
         {7, 2, 1000, 3, 64, 1, 1, 10, 0, 1000}, "/d/b.dat"},
        {"above 16 bits wraps to the low 16 bits", "[Ping]\nPing3=70000\n", {2, 2, 4464, 3, 64, 1, 1, 10, 0, 1000}, ""},
        {"40000 reads as a negative 16-bit number", "[Ping]\nPing3=40000\n", {2, 2, -25536, 3, 64, 1, 1, 10, 0, 1000}, ""},
        {"negative and hexadecimal values", "[Ping]\nPing1=-1\nPing2=$10\nPing4=0\n", {-1, 16, 1000, 0, 64, 1, 1, 10, 0, 1000}, ""},
        {"names in any case", "[PING]\nping1=8\nPING2=6\n[datfile]\ndatfile=/d/c.dat\n", {8, 6, 1000, 3, 64, 1, 1, 10, 0, 1000},
         "/d/c.dat"},
        {"empty values keep the settings", "[Ping]\nPing1=\nPing2=  \n[DatFile]\nDatFile=\n", {2, 2, 1000, 3, 64, 1, 1, 10, 0, 1000}, ""},
        {"blanks around values", "[Ping]\nPing1 =  3 \r\n", {3, 2, 1000, 3, 64, 1, 1, 10, 0, 1000}, ""},
        {"sites at once after the four", "[Ping]\nPing4=5\nSitesAtOnce=200\n", {2, 2, 1000, 5, 200, 1, 1, 10, 0, 1000}, ""},
        {"sites at once alone, in any case", "[Ping]\nsitesatonce=$400\n", {2, 2, 1000, 3, 1024, 1, 1, 10, 0, 1000}, ""},
        {"letters in Ping4 stop the seed's keys; sites at once is read on its own",
         "[Ping]\nPing4=x\nSitesAtOnce=9\n", {2, 2, 1000, 3, 9, 1, 1, 10, 0, 1000}, ""},
        {"sites at once outside its range gives way to its default", "[Ping]\nSitesAtOnce=65537\n",
         {2, 2, 1000, 3, 64, 1, 1, 10, 0, 1000}, ""},
        {"the thresholds and warnings", "[Ping]\nDownAfter=5\nUpAfter=2\nLossWarn=0\nRttWarn=$64\n",
         {2, 2, 1000, 3, 64, 5, 2, 0, 100, 1000}, ""},
        {"their limits are taken", "[Ping]\nDownAfter=100\nUpAfter=1\nLossWarn=100\nRttWarn=10000\n",
         {2, 2, 1000, 3, 64, 100, 1, 100, 10000, 1000}, ""},
        {"outside their ranges they keep the defaults, and the reading goes on",
         "[Ping]\nDownAfter=0\nUpAfter=101\nLossWarn=-1\nRttWarn=70000\nSitesAtOnce=8\n",
         {2, 2, 1000, 3, 8, 1, 1, 10, 0, 1000}, ""},
        {"letters in DownAfter give way to its default, the others are read",
         "[Ping]\nUpAfter=3\nDownAfter=x\nLossWarn=5\n", {2, 2, 1000, 3, 64, 1, 3, 5, 0, 1000}, ""},
        {"echoes per second up to its limit", "[Ping]\nEchoesPerSecond=20000\n", {2, 2, 1000, 3, 64, 1, 1, 10, 0, 20000}, ""},
        {"echoes per second outside its range keeps the default", "[Ping]\nEchoesPerSecond=20001\nRttWarn=7\n",
         {2, 2, 1000, 3, 64, 1, 1, 10, 7, 1000}, ""},
        {"no echoes at all is outside it too", "[Ping]\nEchoesPerSecond=0\n", {2, 2, 1000, 3, 64, 1, 1, 10, 0, 1000}, ""},
    };
    for (const auto& c : cases) {
        const Read r = readWith(&c.ini);
        EXPECT_EQ(r.settings, c.settings) << c.name;
        EXPECT_EQ(r.updowns, c.settings) << c.name;
        EXPECT_EQ(r.dataFilePath, c.dataFilePath) << c.name;
    }
}

TEST(ReadSettings, WithoutAFileTheDefaultsAndTheUpDownsStay) {
    const Read r = readWith(nullptr, "/kept.dat");
    EXPECT_EQ(r.settings, (Positions{2, 2, 1000, 3, 64, 1, 1, 10, 0, 1000}));
    EXPECT_EQ(r.updowns, (Positions{2, 2, 1000, 3, 64, 1, 1, 10, 0, 1000}));
    EXPECT_EQ(r.dataFilePath, "/kept.dat");

    // A file that lacks the DatFile key keeps the earlier path just as a missing file does.
    const std::string noDatFile = "[Ping]\nPing1=3\n";
    EXPECT_EQ(readWith(&noDatFile, "/kept.dat").dataFilePath, "/kept.dat");
}

TEST(SettingsWriters, WhatIsWrittenReadsBackAndOtherLinesStay) {
    test::TempDir dir;
    // The comment and the old path show what a write may touch: the path is replaced in its place,
    // the comment stays, and the absent [Ping] section is added at the end after a blank line.
    dir.write("trov.ini", "; kept\n[DatFile]\nDatFile=/old.dat\n");
    ProgramState state;
    state.programFolder = dir.folder();
    // -3 lies below what the Setup page offers and 32767 is the largest 16-bit number; both must
    // survive the round trip unchanged.
    state.settings = {-3, 4, 250, 32767, 12, 4, 2, 25, 300, 12345};
    state.dataFilePath = "/new place/sites.dat";

    // An empty string means success; otherwise the writers return the reason as text.
    EXPECT_EQ(WritePingSettings(state), "");
    EXPECT_EQ(WriteDatFileSetting(state), "");
    EXPECT_EQ(dir.read("trov.ini"),
              "; kept\n[DatFile]\nDatFile=/new place/sites.dat\n\n"
              "[Ping]\nPing1=-3\nPing2=4\nPing3=250\nPing4=32767\nSitesAtOnce=12\nDownAfter=4\nUpAfter=2\n"
              "LossWarn=25\nRttWarn=300\nEchoesPerSecond=12345\n");

    // A new state and new controls, so the values compared below can only have come from the file.
    ProgramState reread;
    reread.programFolder = dir.folder();
    test::FakeSetupControls setup;
    ReadSettings(reread, setup);
    EXPECT_EQ(setup.positions, (Positions{-3, 4, 250, 32767, 12, 4, 2, 25, 300, 12345}));
    EXPECT_EQ(reread.dataFilePath, "/new place/sites.dat");
}

TEST(SettingsWriters, AnUnwritableFolderGivesTheReason) {
    ProgramState state;
    // A folder that does not exist stops the write whatever rights the test runs with, and the
    // reason must name the full path of the file.
    state.programFolder = "/nonexistent-quorlan-folder/";
    EXPECT_NE(WritePingSettings(state).find("/nonexistent-quorlan-folder/trov.ini"), std::string::npos);
    EXPECT_NE(WriteDatFileSetting(state), "");
}

}  // namespace
}  // namespace quorlan
