#include "sites/DatReader.h"

#include <gtest/gtest.h>

namespace quorlan {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries read(std::string_view bytes) {
    Entries out;
    for (const SiteEntry& e : ReadDatEntries(bytes)) out.emplace_back(e.address, e.location);
    return out;
}

TEST(CompareSiteKeys, IgnoresAsciiCaseAndComparesOtherBytesUnsigned) {
    const struct {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"Branch office,10.0.0.1", "BRANCH OFFICE,10.0.0.1", 0},
        {"depot,10.0.0.10", "depot,10.0.0.9", -1},  // text order, not numeric
        {"a", "B", -1},
        {"_x", "ax", -1},  // punctuation below the letters, whatever their case
        {"abc", "ab", 1},
        {"z", "\xe9", -1},  // 8-bit bytes after ASCII
        {"\xc9", "\xe9", -1},  // and not folded
    };
    for (const auto& c : cases) {
        const int r = compareSiteKeys(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        const int back = compareSiteKeys(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST(ReadDatEntries, AppliesTheLineRulesToText) {
    const struct {
        const char* name;
        std::string bytes;
        Entries expected;
    } cases[] = {
        {"empty", "", {}},
        {"a CR in the middle of a line vanishes too", "10.0.0.1\tHe\rad\r\n", {{"10.0.0.1", "Head"}}},
        {"nothing after a NUL byte is seen", std::string("10.0.0.1\tA\0B\n10.0.0.2\0\tC\n", 20),
         {{"10.0.0.1", "A"}}},
        {"spaces stay in their fields", "10.0.0.1 \t Yard \n", {{"10.0.0.1 ", " Yard "}}},
        {"same address, two locations: two rows", "10.0.0.1\tB\n10.0.0.1\tA\n",
         {{"10.0.0.1", "A"}, {"10.0.0.1", "B"}}},
        {"shorthand addresses pass the parser and stay as written", "10.1\tShort\n", {{"10.1", "Short"}}},
        {"only lines", "\n\n\r\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.bytes), c.expected) << c.name;
}

TEST(ReadDatEntries, TheFirstOfEntriesEqualButForCaseStays) {
    EXPECT_EQ(read("10.0.0.1\tbranch OFFICE\n10.0.0.1\tBranch office\n10.0.0.1\tBRANCH OFFICE\n"),
              (Entries{{"10.0.0.1", "branch OFFICE"}}));
}

}  // namespace
}  // namespace quorlan
