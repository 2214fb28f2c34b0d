/*
 * Tests how the bytes of a site list become sorted entries without duplicates, and how two site
 * keys compare. The comparison is checked first against fixed pairs, then serves as the reference
 * for the order and the duplicates the reader must produce. The last test covers which address
 * texts are taken and what the report notes about them.
 */
#include "sites/DatReader.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace quorlan {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Turns the entries into plain pairs, address first, which compare with == against the expected
// lists.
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
        // Only the sign of the result is checked, so compareSiteKeys may return any size of
        // number.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        // Swapped arguments must give the opposite sign; a sort relies on that.
        const int back = compareSiteKeys(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
    }
}

TEST(ReadDatEntries, AppliesTheLineRulesToText) {
    const struct {
        const char* name;
        // A std::string, not a char pointer, so that a row can hold a NUL byte.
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
        {"names and IPv6 texts stay as written", "gw.branch7.example.net\tBranch 7\n2001:DB8::1\tV6\n",
         {{"gw.branch7.example.net", "Branch 7"}, {"2001:DB8::1", "V6"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.bytes), c.expected) << c.name;
}

// The line read first decides the spelling that is kept, not the one that would sort first by its
// bytes.
TEST(ReadDatEntries, TheFirstOfEntriesEqualButForCaseStays) {
    EXPECT_EQ(read("10.0.0.1\tbranch OFFICE\n10.0.0.1\tBranch office\n10.0.0.1\tBRANCH OFFICE\n"),
              (Entries{{"10.0.0.1", "branch OFFICE"}}));
}

// Keys that agree over their first 16 bytes, differ only in case, or end early: the order
// and the duplicates must be exactly those of compareSiteKeys.
TEST(ReadDatEntries, OrdersAndDropsExactlyAsCompareSiteKeysDoes) {
    // '_' and '[' lie between the capitals and the small letters in ASCII, so their place shows
    // which way case is folded: to small letters, which puts them before any letter. "W" and "w",
    // and the two spellings ending in "wing A", are the duplicates.
    const char* locations[] = {"Warehouse north wing A", "warehouse north wing a", "Warehouse north wing",
                               "Warehouse north wing AB", "Warehouse north", "W", "w", "Warehouse North Wing b",
                               "Warehouse north wing\xe9", "Warehouse north wing_", "Warehouse north wing["};
    const char* addresses[] = {"10.0.0.1", "10.0.0.10", "10.0.0.9"};
    std::vector<std::pair<std::string, std::string>> lines;
    for (const char* a : addresses)
        for (const char* l : locations) lines.emplace_back(a, l);
    std::uint32_t seed = 7;
    for (std::size_t i = lines.size() - 1; i > 0; --i) {
        seed = seed * 1103515245u + 12345u;
        std::swap(lines[i], lines[seed % (i + 1)]);
    }

    std::string bytes;
    for (const auto& [a, l] : lines) bytes += a + "\t" + l + "\n";
    // The reference: stable order by the one comparison, the first of equals kept.
    auto expected = lines;
    const auto key = [](const auto& e) { return e.second + "," + e.first; };
    // Stability matters here: lines with equal keys keep their shuffled file order, so std::unique
    // below keeps the one the reader met first.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const auto& x, const auto& y) { return compareSiteKeys(key(x), key(y)) < 0; });
    expected.erase(std::unique(expected.begin(), expected.end(),
                               [&](const auto& x, const auto& y) { return compareSiteKeys(key(x), key(y)) == 0; }),
                   expected.end());

    EXPECT_EQ(read(bytes), expected);
    // Two of the 11 locations repeat another but for case, so 6 of the 33 lines go and 27 stay.
    // Without duplicates the comparison above would not test dropping.
    EXPECT_LT(expected.size(), lines.size()) << "the case has duplicates to drop";
}

// Which address texts make a site, and what the report says of the others.
TEST(ReadDatEntries, TakesIpv4Ipv6AndHostNamesAndReportsTheRest) {
    const struct {
        std::string address;
        bool taken;
        // Empty means no note is expected. A long address is quoted in part: the one of 254
        // characters shows its first 40 and "...".
        std::string note;  // the report's note on the line: read as, or why skipped
    } cases[] = {
        {"10.0.0.1", true, ""},
        {"127.1", true, "'127.1' is read as 127.0.0.1"},
        {"::1", true, ""},
        {"2001:db8::5", true, ""},
        {"fe80::1%lo", true, ""},
        {"::ffff:10.0.0.1", true, "'::ffff:10.0.0.1' is read as 10.0.0.1"},
        {"gw.branch7.example.net", true, ""},
        {"gw1", true, ""},
        {"not-an-address", true, ""},
        {"10.0.0.300", false, "'10.0.0.300' is not an IPv4 address"},
        {"gw_1.example", false, "'gw_1.example' is not an IPv4 address"},
        {"fe80::1%no-such-interface", false, "'fe80::1%no-such-interface' is not an IPv4 address"},
        {"2001:db8:::1", false, "'2001:db8:::1' is not an IPv4 address"},
        {"[::1]", false, "'[::1]' is not an IPv4 address"},
        {std::string(254, 'a'), false, "'" + std::string(40, 'a') + "...' is not an IPv4 address"},
    };
    for (const auto& c : cases) {
        // A fresh report for each case, so notes cannot carry over from the one before.
        DatReadReport report;
        const auto entries = ReadDatEntries(c.address + "\tSite\n", report);
        // Stops the test here on a wrong count, since entries[0] is read below.
        ASSERT_EQ(entries.size(), c.taken ? 1u : 0u) << c.address;
        if (c.taken) {
            // The entry keeps the text of the file even when it is read as something else: "127.1"
            // stays "127.1", and only the note names 127.0.0.1.
            EXPECT_EQ(entries[0].address, c.address);
        }
        // An address that is taken can leave a note only in readAs, a refused one in skipped; the
        // other list is not looked at.
        const auto& notes = c.taken ? report.readAs : report.skipped;
        if (c.note.empty()) {
            EXPECT_TRUE(notes.empty()) << c.address;
        } else {
            ASSERT_EQ(notes.size(), 1u) << c.address;
            EXPECT_EQ(notes[0].text, c.note);
        }
    }
}

}  // namespace
}  // namespace quorlan
