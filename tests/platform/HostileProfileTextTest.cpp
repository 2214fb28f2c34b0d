/*
 * Sets values in profile texts with odd blanks and line ends, compares the whole text and reads
 * the values back, so both the bytes written and their later meaning are held fast.
 */
#include <gtest/gtest.h>

#include "platform/ProfileFile.h"

namespace quorlan {
namespace {

// Cases the profile fuzzer found: setting a value must read back and leave the rest as it read.
TEST(HostileProfileText, NamesWithBlanksAroundThemReplaceTheExistingKey) {
    ProfileText p("[Ping]\nPing1=2\n[DatFile]\nDatFile=/a\n");
    ASSERT_EQ(p.setValue(" Ping ", "\tPing1 ", "5"), "");
    EXPECT_EQ(p.text(), "[Ping]\nPing1=5\n[DatFile]\nDatFile=/a\n");
    EXPECT_EQ(p.readString("Ping", "Ping1"), "5");
}

TEST(HostileProfileText, ALoneCrEndingTheFileIsNoLineEnd) {
    struct Case {
        const char* name;
        const char* text;
        const char* section;
        const char* expected;
    };
    // A CR as the very last byte has no LF after it, so adding a line has to complete the pair:
    // "[Ping]\r" becomes "[Ping]\r\n" and not "\r\r\n". The added key then ends the text without a
    // line end, while a new section gets one.
    const Case cases[] = {
        {"key added to a section whose last line ends in CR", "[Ping]\r\nPing2=1\r", "Ping",
         "[Ping]\r\nPing2=1\r\nPing1=7"},
        {"section header ending in CR", "[Ping]\r", "Ping", "[Ping]\r\nPing1=7"},
        {"new section after another whose last value ends in CR", "[P]\r\nx=\r", "Ping",
         "[P]\r\nx=\r\n\r\n[Ping]\r\nPing1=7\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileText p(c.text);
        // Taken from the untouched text, so the edit must not change what that value reads as.
        const std::string otherValue = ProfileText(c.text).readString("P", "x");
        ASSERT_EQ(p.setValue(c.section, "Ping1", "7"), "");
        EXPECT_EQ(p.text(), c.expected);
        const ProfileText reread(p.text());
        EXPECT_EQ(reread.readString("Ping", "Ping1"), "7");
        EXPECT_EQ(reread.readString("Ping", "Ping2"), ProfileText(c.text).readString("Ping", "Ping2"));
        EXPECT_EQ(reread.readString("P", "x"), otherValue);
    }
}

}  // namespace
}  // namespace quorlan
