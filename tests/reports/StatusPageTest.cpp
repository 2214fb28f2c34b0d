/*
 * Renders one fixed StatusBoard as HTML and as JSON and checks the text that comes out. The second
 * argument of both functions selects the public view, which leaves out addresses, evidence and
 * paths. Since each test builds the same board, a value changed there must be changed in the
 * expectations too.
 */
#include "reports/StatusPage.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorlan {
namespace {

// The values are chosen for what they exercise: quotes and angle brackets in names for escaping, a
// day without a figure, and one silenced problem. The problems are listed with the DOWN site
// first.
StatusBoard board() {
    StatusBoard b;
    b.madeAt = "2027-01-04 10:00:00";
    b.version = "1.0";
    b.sites = 3;
    b.down = 1;
    b.degraded = 1;
    b.dayNames = {"2027-01-02", "2027-01-03", "2027-01-04"};
    b.groups = {{"South <region>", 2, 1, 0, {1.0, 0.9, std::nullopt}}, {"North", 1, 0, 1, {1.0, 1.0, 0.9995}}};
    b.problems = {{{"10.99.2.7", "Branch \"7\""}, "South <region>", true, "Mon Jan 04, 2027 09:58:00",
                   "timed out after 2 s", "behind South router (10.99.2.2)", "no answer beyond hop 2 (10.99.2.2)", ""},
                  {{"10.99.1.3", "Satellite"}, "North", false, "Mon Jan 04, 2027 08:00:00", "round trip 812 ms over 700 ms",
                   "", "", "05:00"}};
    b.holds = {{"group North", "2027-01-04 12:00", "firmware on 10.99.1.1"}};
    return b;
}

TEST(StatusPage, HtmlListsTheTroubleFirstAndReloadsItself) {
    const std::string page = statusPageHtml(board(), false);
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"30\">"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    // find gives the first occurrence, so comparing these positions compares the order in which
    // the parts appear on the page.
    const auto down = page.find("10.99.2.7"), degraded = page.find("10.99.1.3"), groups = page.find("<h2>Groups</h2>");
    ASSERT_NE(down, std::string::npos);
    EXPECT_LT(down, degraded);
    EXPECT_LT(degraded, groups);
    EXPECT_NE(page.find("Branch &quot;7&quot;"), std::string::npos);
    EXPECT_NE(page.find("South &lt;region&gt;"), std::string::npos);
    EXPECT_NE(page.find("1 DOWN of 2"), std::string::npos);
    EXPECT_NE(page.find("0 DOWN of 1, 1 degraded"), std::string::npos);
    EXPECT_NE(page.find("degraded (silenced until 05:00)"), std::string::npos);
    // The share 0.9 is shown as a percentage with three decimals.
    EXPECT_NE(page.find("2027-01-03: 90.000 %"), std::string::npos);
    EXPECT_NE(page.find("firmware on 10.99.1.1"), std::string::npos);
}

TEST(StatusPage, ThePublicViewNamesNoAddressEvidenceOrPath) {
    for (const std::string& text : {statusPageHtml(board(), true), statusPageJson(board(), true)}) {
        // "10.99." is the start of every address on the board, including those inside the cause,
        // the trace verdict and the hold's reason, so one search covers them all.
        for (const char* hidden : {"10.99.", "timed out", "812 ms", "no answer beyond", "firmware"})
            EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << " in\n" << text;
        // Site and group names stay visible, which also shows that the view was not simply left
        // empty.
        EXPECT_NE(text.find("Satellite"), std::string::npos);
        EXPECT_NE(text.find("North"), std::string::npos);
    }
}

TEST(StatusPage, JsonHoldsTheSameAsThePage) {
    // parse throws on malformed JSON, which fails the test before any field is compared.
    const nlohmann::json j = nlohmann::json::parse(statusPageJson(board(), false));
    EXPECT_EQ(j["sites"], 3);
    EXPECT_EQ(j["down"], 1);
    ASSERT_EQ(j["problems"].size(), 2u);
    EXPECT_EQ(j["problems"][0]["status"], "DOWN");
    EXPECT_EQ(j["problems"][0]["cause"], "behind South router (10.99.2.2)");
    EXPECT_TRUE(j["problems"][0]["silenced_until"].is_null());
    EXPECT_EQ(j["problems"][1]["silenced_until"], "05:00");
    EXPECT_EQ(j["groups"][0]["days"][1]["availability_percent"], 90.0);
    // A day with no measured share becomes null, so that a reader cannot take it for 0 %.
    EXPECT_TRUE(j["groups"][0]["days"][2]["availability_percent"].is_null());
}

}  // namespace
}  // namespace quorlan
