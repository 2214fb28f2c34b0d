/*
 * Checks reading and changing INI-style settings, first on text in memory through ProfileText and
 * then on files through the functions that read and write a whole profile. Setting a value returns
 * an empty string on success and an explanation otherwise. The tests compare complete texts,
 * because every line that was not asked for must keep its bytes, line ends included.
 */
#include "platform/ProfileFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

// Nearly every line stands for one reading rule: a key before any section, one name twice in
// different case, a value left empty, a key without "=", a commented key, and a section that
// occurs again.
const char* const kSample =
    "; settings\r\n"
    "stray=before any section\r\n"
    "[PING]\r\n"
    "  ping1 =  5  \r\n"
    "Ping1=6\r\n"
    "Ping2=\r\n"
    "Ping3\r\n"
    "; Ping4=9\r\n"
    "\r\n"
    "[DatFile]\r\n"
    "DatFile=/srv/sites one.dat\r\n"
    "[ping]\r\n"
    "Ping4=77\r\n";

TEST(ProfileText, ReadsNamesWithoutCaseAndTheFirstOccurrence) {
    const ProfileText p(kSample);
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"Ping", "Ping1", "5"},             // blanks dropped, first of two wins
        {"ping", "PING1", "5"},             // case of either name does not matter
        {"Ping", "Ping2", ""},              // empty value
        {"Ping", "Ping3", ""},              // no "=": no value
        {"Ping", "Ping4", ""},              // a comment, and the second [ping] is never read
        {"DatFile", "DatFile", "/srv/sites one.dat"},
        {"Nowhere", "Ping1", ""},
        {"Ping", "stray", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(p.readString(c.section, c.key), c.value) << c.section << "/" << c.key;
}

TEST(ProfileText, ReadsASectionAsPairsWithEachNameOnce) {
    const ProfileText p(kSample);
    // readString gives an empty value for both Ping2 and Ping3; here they differ, since Ping3 has
    // no "=" and makes no pair. The second Ping1 is dropped as a duplicate, and names keep the
    // file's spelling, hence ping1.
    EXPECT_EQ(p.readSection("ping"), (ProfileEntries{{"ping1", "5"}, {"Ping2", ""}}));
    EXPECT_TRUE(p.readSection("missing").empty());
    EXPECT_EQ(entryValue(p.readSection("Ping"), "PING1"), "5");
    EXPECT_EQ(entryValue(p.readSection("Ping"), "Ping9"), "");
}

TEST(ProfileText, LineFeedAndCrLfFilesReadAlike) {
    const std::string lf = "[A]\nk=v\nlast=no line end";
    const std::string crlf = "[A]\r\nk=v\r\nlast=no line end";
    for (const std::string& text : {lf, crlf}) {
        const ProfileText p(text);
        EXPECT_EQ(p.readString("a", "k"), "v");
        EXPECT_EQ(p.readString("a", "last"), "no line end");
    }
}

TEST(ProfileText, CutsLongValuesAt2047Bytes) {
    const std::string longValue(3000, 'x');
    const ProfileText p("[A]\nk=" + longValue + "\n");
    // Of the 3000 bytes the first 2047 are kept and 953 are dropped without an error.
    EXPECT_EQ(p.readString("A", "k"), longValue.substr(0, 2047));
}

TEST(ProfileText, SettingAValueKeepsEveryOtherLine) {
    struct Case {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    } cases[] = {
        {"replace in place, keeping the key's spelling and the CR LF",
         "; top\r\n[Ping]\r\n  PING1 = 2 \r\nPing2=2\r\n", "ping", "Ping1", "5",
         "; top\r\n[Ping]\r\nPING1=5\r\nPing2=2\r\n"},
        {"only the first of two keys changes", "[P]\nk=1\nk=2\n", "P", "k", "3",
         "[P]\nk=3\nk=2\n"},
        {"a new key goes after the section's last line, before the blank line",
         "[Ping]\nPing1=2\n\n[DatFile]\nDatFile=a\n", "Ping", "Ping2", "4",
         "[Ping]\nPing1=2\nPing2=4\n\n[DatFile]\nDatFile=a\n"},
        {"a new key after a last line without line end", "[P]\nk=1", "P", "j", "2",
         "[P]\nk=1\nj=2"},
        {"a new section goes at the end, after a blank line",
         "[Ping]\r\nPing1=2\r\n", "DatFile", "DatFile", "/a b/c.dat",
         "[Ping]\r\nPing1=2\r\n\r\n[DatFile]\r\nDatFile=/a b/c.dat\r\n"},
        {"an empty text becomes one section", "", "Ping", "Ping1", "-1", "[Ping]\nPing1=-1\n"},
    };
    for (const auto& c : cases) {
        ProfileText p(c.before);
        EXPECT_EQ(p.setValue(c.section, c.key, c.value), "") << c.name;
        EXPECT_EQ(p.text(), c.after) << c.name;
        // Reading back by the same names shows that reader and writer agree on which of two equal
        // keys counts.
        EXPECT_EQ(p.readString(c.section, c.key), c.value) << c.name;
    }
}

TEST(ProfileText, RefusesWhatALineCannotHold) {
    // Each refused value would read back as something else: a line feed starts another line, "="
    // ends the key early and "]" ends the section name early. A refusal must leave the text as it
    // was.
    ProfileText p("[P]\nk=1\n");
    EXPECT_NE(p.setValue("P", "k", "two\nlines"), "");
    EXPECT_NE(p.setValue("P", "a=b", "1"), "");
    EXPECT_NE(p.setValue("P", "", "1"), "");
    EXPECT_NE(p.setValue("P]", "k", "1"), "");
    EXPECT_EQ(p.text(), "[P]\nk=1\n");
}

TEST(ProfileFile, MissingFileReadsEmptyAndWritingCreatesIt) {
    test::TempDir dir;
    // A missing file is no error; exists is what tells it from an empty one.
    const ProfileFileText missing = readProfileFile(dir.file("trov.ini"));
    EXPECT_FALSE(missing.exists);
    EXPECT_EQ(missing.error, "");
    EXPECT_EQ(missing.text, "");

    EXPECT_EQ(writeProfileString(dir.file("trov.ini"), "DatFile", "DatFile", "/x.dat"), "");
    EXPECT_EQ(dir.read("trov.ini"), "[DatFile]\nDatFile=/x.dat\n");
    EXPECT_EQ(dir.names(), std::set<std::string>{"trov.ini"});  // no temporary left behind
}

TEST(ProfileFile, WritingReplacesTheFileAndKeepsItsModeAndOtherLines) {
    test::TempDir dir;
    const std::string path = dir.file("trov.ini");
    // The \xe9 bytes are not valid UTF-8 in this place, so they survive only if the text is
    // carried as plain bytes.
    dir.write("trov.ini", "; mine\r\n[Ping]\r\nPing1=2\r\n[Other]\r\nx=\xe9t\xe9\r\n");
    // With the usual umask of 022 a new file would get 0644, so a replacement that did not take
    // over the mode would show.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);

    // Ping1 is replaced where it stands, while Ping2 is new and must land at the end of its
    // section, before [Other].
    EXPECT_EQ(writeProfileStrings(path, "Ping", {{"Ping1", "5"}, {"Ping2", "3"}}), "");
    EXPECT_EQ(dir.read("trov.ini"),
              "; mine\r\n[Ping]\r\nPing1=5\r\nPing2=3\r\n[Other]\r\nx=\xe9t\xe9\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_mode also holds the file type, which the mask removes.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(dir.names(), std::set<std::string>{"trov.ini"});
}

TEST(ProfileFile, AFailedWriteSaysWhyAndLeavesNothingBehind) {
    test::TempDir dir;
    // A folder where the file should be: it cannot be read, so it is never replaced.
    std::filesystem::create_directory(dir.file("trov.ini"));
    EXPECT_NE(writeProfileString(dir.file("trov.ini"), "Ping", "Ping1", "5"), "");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("trov.ini")));

    // Missing parent folders are not created; the message has to name the path so that the user
    // can find the mistake.
    const std::string error = writeProfileString(dir.file("no/such/folder/trov.ini"), "P", "k", "v");
    EXPECT_NE(error.find("no/such/folder/trov.ini"), std::string::npos) << error;
    EXPECT_EQ(dir.names(), std::set<std::string>{"trov.ini"});
}

}  // namespace
}  // namespace quorlan
