/*
 * Checks what may become of text and rows before they count as a hold. Text from a user is refused
 * with a reason by holdTextProblem, while text already in a row is mended by cleanHoldText.
 * scopeOfText and scopeText turn selectors from text and back, and holdOfRow builds a hold from a
 * stored row or says why it can't. Reasons are matched by a telling part only, so their wording
 * may change around it.
 */
#include "planned/HoldRows.h"

#include <gtest/gtest.h>

namespace quorlan {
namespace {

// What a user may give as a reason or an author: one line of UTF-8 that every channel can
// carry. Quotes are kept as they are; what would break a line, a notification or an
// export is refused with its reason.
TEST(HoldRows, RefusesReasonsThatNoLineCanCarry) {
    struct Case {
        const char* name;
        std::string text;
        const char* problem;  // "" for kept
    };
    // The longest text is still kept; 10 KB is 10 * 1024 = 10240 bytes and is not. The NUL case
    // states its length of 3, since the string would otherwise end at the NUL. The overlong form
    // spells a one-byte character in two bytes, which UTF-8 forbids.
    const Case cases[] = {
        {"quotes of both kinds", "router \"firmware\" 'v2', <b>&amp;", ""},
        {"UTF-8", "Zürich — 東京", ""},
        {"exactly the longest", std::string(kLongestHoldText, 'x'), ""},
        {"empty", "", "is empty"},
        {"blanks only", "   ", "is empty"},
        {"a line break", "line one\nline two", "line break"},
        {"a carriage return", "one\rtwo", "line break"},
        {"a tab", "a\tb", "control character"},
        {"NUL", std::string("a\0b", 3), "control character"},
        {"10 KB", std::string(10 * 1024, 'x'), "10240 bytes long; at most 1000"},
        {"invalid UTF-8", "caf\xe9", "not valid UTF-8"},
        {"an overlong form", "\xc0\xaf", "not valid UTF-8"},
    };
    for (const Case& c : cases) {
        const std::string problem = holdTextProblem("reason", c.text);
        if (*c.problem == '\0')
            EXPECT_EQ(problem, "") << c.name;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
    }
}

// A row edited by hand holds whatever was typed: it is read as one safe line.
TEST(HoldRows, CleansWhatAHandEditPutInARow) {
    // A line break and a tab each become one blank.
    EXPECT_EQ(cleanHoldText("one\ntwo\tthree"), "one two three");
    EXPECT_EQ(cleanHoldText("caf\xe9"), "caf\xc3\xa9") << "bytes that are not UTF-8 read as Latin-1";
    // "ü" takes two bytes, so the text is one byte over the limit. The whole character goes, and
    // the result is one byte short of the limit instead of ending in half a character.
    const std::string cut = cleanHoldText(std::string(kLongestHoldText - 1, 'x') + "ü");
    EXPECT_EQ(cut.size(), kLongestHoldText - 1) << "never cut inside a character";
}

// Scopes round-trip through their text, as the rules file writes selectors.
TEST(HoldRows, ScopesReadBackAsTheyWereWritten) {
    std::string why;
    // One selector a line. Quotes round a tag and capitals in a host name are not kept, so the
    // text written back differs from this one in those two places.
    const auto scope = scopeOfText("10.99.2.0/24\nbr-s*.wan.test\n{group: South region}\n{tag: \"branch\"}\n"
                                   "{location: ^South}\nGW.Example.NET\n2001:db8::1\n*",
                                   why);
    ASSERT_TRUE(scope) << why;
    ASSERT_EQ(scope->size(), 8u);
    EXPECT_EQ((*scope)[0].kind, Selector::Kind::Cidr);
    EXPECT_EQ((*scope)[1].kind, Selector::Kind::Glob);
    EXPECT_EQ((*scope)[2].kind, Selector::Kind::Group);
    EXPECT_EQ((*scope)[2].text, "South region");
    EXPECT_EQ((*scope)[3].text, "branch");
    EXPECT_EQ((*scope)[4].kind, Selector::Kind::Location);
    EXPECT_EQ((*scope)[5].text, "gw.example.net");
    EXPECT_EQ((*scope)[6].kind, Selector::Kind::Address);
    EXPECT_EQ(scopeText(*scope), "10.99.2.0/24\nbr-s*.wan.test\n{group: South region}\n{tag: branch}\n"
                                 "{location: ^South}\ngw.example.net\n2001:db8::1\n*");
    // SiteFacts takes a pointer to the tags, so they need a variable that outlives it.
    const std::vector<std::string> tags{"x"};
    EXPECT_TRUE(selects(everySite(), SiteFacts{"10.0.0.1", std::nullopt, "Depot", "", &tags}));

    // In turn: nothing, blank lines only, an unknown key, a key without a value, a prefix beyond
    // 32 bits, and a pattern that isn't closed.
    for (const char* bad : {"", "\n\n", "{colour: red}", "{group: }", "10.0.0.1/33", "{location: (}"}) {
        // Emptied each time, so that a reason left by the case before can't pass for this one's.
        why.clear();
        EXPECT_FALSE(scopeOfText(bad, why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}

// A row that cannot stand is refused with why; one called off before it began is no
// problem, only over.
TEST(HoldRows, ReadsRowsAndRefusesThoseThatCannotStand) {
    StoredSilence good;
    good.id = 4;
    good.kind = "silence";
    good.scope = "{group: South region}";
    // Rows hold milliseconds and holds hold seconds: 1'000'000 becomes 1000 and 8'200'000 becomes
    // 8200.
    good.startMs = 1'000'000;
    good.endMs = 8'200'000;
    good.reason = "firmware\nv2";
    good.author = "ana";
    std::string why;
    auto hold = holdOfRow(good, why);
    ASSERT_TRUE(hold) << why;
    EXPECT_EQ(hold->start, 1000);
    EXPECT_EQ(hold->end, 8200);
    EXPECT_EQ(hold->reason, "firmware v2");
    EXPECT_EQ(rowOfHold(*hold, 0).scope, good.scope);

    StoredSilence endedEarly = good;
    // An end that came early takes the place of the planned one: 5000 seconds, not 8200.
    endedEarly.endedMs = 5'000'000;
    hold = holdOfRow(endedEarly, why);
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->end, 5000);

    struct Case {
        const char* name;
        StoredSilence row;
        const char* why;  // "" for over, no problem
    };
    std::vector<Case> cases;
    // Each case is the good row with one thing changed, so a refusal can have only that cause.
    auto with = [&](const char* name, const char* expected, auto change) {
        StoredSilence row = good;
        change(row);
        cases.push_back({name, row, expected});
    };
    with("no end", "no end", [](StoredSilence& r) { r.endMs.reset(); });
    with("an end before its start", "not after its start", [](StoredSilence& r) { r.endMs = 500'000; });
    with("an end at its start", "not after its start", [](StoredSilence& r) { r.endMs = r.startMs; });
    // 91 * 86'400'000 is 7'862'400'000, too much for 32 bits, hence the LL.
    with("longer than 90 days", "90 days", [](StoredSilence& r) { r.endMs = *r.startMs + 91LL * 86'400'000; });
    with("no scope", "covers no site", [](StoredSilence& r) { r.scope = ""; });
    with("an unknown kind", "kind", [](StoredSilence& r) { r.kind = "forever"; });
    with("called off before it began", "", [](StoredSilence& r) { r.endedMs = *r.startMs - 1; });
    for (const Case& c : cases) {
        // Set to something, so that an empty reason afterwards shows that holdOfRow cleared it.
        why = "unset";
        EXPECT_FALSE(holdOfRow(c.row, why)) << c.name;
        if (*c.why == '\0')
            EXPECT_EQ(why, "") << c.name;
        else
            EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
}

}  // namespace
}  // namespace quorlan
