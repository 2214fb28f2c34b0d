/*
 * Runs the history page's report button from the click to the written file, with a real database
 * and a real FileReportWriter but scripted answers for the options, the file dialog and the
 * message window. SetUp() stores the echoes and status changes around one December, and the page's
 * clock is fixed in the January after it. A click asks for options, then for a path, and the
 * report is written while the event loop runs; reportAndWait() spins that loop until the control
 * says it has finished.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include <fstream>
#include <sstream>

#include "history/HistoryDatabase.h"
#include "tests/support/FakeDialogs.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/QtChild.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempDir.h"
#include "ui/HistoryPage.h"
#include "ui/ReportDialog.h"

namespace quorlan {
namespace {

constexpr std::int64_t kNow = 1'800'000'000'000;    // 2027-01-15T08:00:00Z
constexpr std::int64_t kDec2026 = 1796083200000;    // 2026-12-01T00:00:00Z
// Midnight UTC on 1 January 2027, 744 hours after kDec2026 and so the end of the reported month.
constexpr std::int64_t kJan2027 = 1798761600000;
constexpr std::int64_t kHour = 3'600'000;

const SiteKey Plant{"127.0.0.1", "Plant"};

// Keeps the page's own table and plot out of the way: there are no rows, and the two requests
// never call back. The report's figures come from the database file through the writer instead.
class NoStatistics : public HistoryQuery {
public:
    std::uint64_t version() const override { return 1; }
    std::vector<SiteFigures> statistics() const override { return {}; }
    void requestPlot(const SiteKey&, std::int64_t, std::int64_t, int, PlotReady) override {}
    void requestSpanFigures(std::vector<SiteKey>, std::int64_t, std::int64_t, SpanFiguresReady) override {}
};

// Returns the same prepared answer each time and keeps what was offered. Resetting answer to
// nullopt plays a user who cancels.
struct ScriptedReportOptions : ReportOptions {
    std::optional<ReportChoice> ask(const ReportOffer& offer) override {
        offers.push_back(offer);
        return answer;
    }
    std::optional<ReportChoice> answer = ReportChoice{};
    std::vector<ReportOffer> offers;
};

ProbeSample reply(const SiteKey& site, std::int64_t ms) {
    ProbeSample s;
    s.site = site;
    // inet_addr() gives the address in network byte order.
    s.sentTo = IpAddress::v4(::inet_addr(site.address.c_str()));
    s.at.wall = WallTime(std::chrono::milliseconds(ms));
    s.outcome = EchoOutcome::Reply;
    s.valid = true;
    s.roundTripUs = 1500;
    s.ttl = 64;
    s.dataSize = 32;
    return s;
}

// Only the wall time is filled in; the first half of the time stamp stays at its default.
StateChange change(std::int64_t at, std::string from, std::string to) {
    return {Plant, {{}, WallTime(std::chrono::milliseconds(at))}, statusFromText(from), statusFromText(to), "", ""};
}

// December with one 6-hour outage of the plant; the page's "now" lies in January.
class HistoryPageReport : public ::testing::Test {
protected:
    void SetUp() override {
        HistoryDatabase db;
        ASSERT_TRUE(db.open(historyPath).ok());
        // The site is already Up an hour before December, so its status is known from the month's
        // first moment. The outage runs from 11 December 00:00 to 06:00, wholly inside the month.
        ASSERT_TRUE(db.write({reply(Plant, kDec2026 - kHour), reply(Plant, kJan2027 + kHour)},
                             {change(kDec2026 - kHour, "", "Up"), change(kDec2026 + 10 * 24 * kHour, "Up", "DOWN"),
                              change(kDec2026 + 10 * 24 * kHour + 6 * kHour, "DOWN", "Up")})
                        .ok());
        page = std::make_unique<HistoryPage>(history, [] { return kNow; });
        // The callbacks supply the group names and each site's group, and the last one records the
        // path instead of starting a browser.
        page->enableReport({writer, options, fileDialog, window, [] { return std::vector<std::string>{"Plants"}; },
                            [] { return SiteContextReads{[](const SiteKey&) { return std::string("Plants"); }, {}, {}}; },
                            [this](const std::string& path) { opened.push_back(path); }, "1.0"});
        page->resize(900, 600);
        page->show();
    }

    // Clicks the button and runs the event loop until the control emits finished() or ten seconds
    // pass; false means the time ran out. The signal is connected before the click so that an
    // early end is not missed.
    bool reportAndWait() {
        auto* control = test::child<HistoryReportControl>(*page, "historyReportControl");
        bool ended = false;
        auto c = QObject::connect(control, &HistoryReportControl::finished, [&] { ended = true; });
        test::child<QPushButton>(*page, "historyReport")->click();
        QElapsedTimer waited;
        waited.start();
        while (!ended && waited.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 10);
        // The lambda refers to the local flag, so it must not outlive this call.
        QObject::disconnect(c);
        return ended;
    }
    std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Makes local time equal UTC, so that month boundaries and printed times match the constants
    // above.
    test::ScopedTimeZone zone{"UTC0"};
    test::TempDir dir;
    // Declared before writer, which is initialised from it. The page comes last and so is
    // destroyed first, before the objects it refers to.
    std::string historyPath = dir.file("history.sqlite");
    NoStatistics history;
    FileReportWriter writer{historyPath};
    ScriptedReportOptions options;
    test::FakeFileDialog fileDialog;
    test::FakeWindowShell window;
    std::vector<std::string> opened;
    std::unique_ptr<HistoryPage> page;
};

TEST_F(HistoryPageReport, WritesLastMonthsReportAndOpensItInTheBrowser) {
    // The untouched default ReportChoice is used here; it yields last month as HTML.
    fileDialog.choose(dir.file("december"));  // the extension is added
    ASSERT_TRUE(reportAndWait());
    ASSERT_EQ(options.offers.size(), 1u);
    EXPECT_EQ(options.offers[0].lastMonth, "December 2026");
    EXPECT_EQ(options.offers[0].thisMonth, "January 2027 so far");
    EXPECT_EQ(options.offers[0].groups, std::vector<std::string>{"Plants"});
    const std::string html = read(dir.file("december.html"));
    EXPECT_NE(html.find("Availability from 2026-12-01 00:00 to 2027-01-01 00:00"), std::string::npos);
    EXPECT_NE(html.find("<h2>Plants</h2>"), std::string::npos);
    EXPECT_NE(html.find("99.194 %"), std::string::npos);  // 1 - 6 h / 744 h
    EXPECT_EQ(opened, std::vector<std::string>{dir.file("december.html")});
    EXPECT_EQ(test::child<QLabel>(*page, "historyReportResult")->text().toStdString(),
              "Report written to " + dir.file("december.html"));
}

TEST_F(HistoryPageReport, CsvOfThePagesSpanIsNotOpenedAndAFailureIsTold) {
    options.answer->format = ReportFormat::Csv;
    options.answer->period = ReportChoice::Period::PageSpan;
    fileDialog.choose(dir.file("span.csv"));
    ASSERT_TRUE(reportAndWait());
    // rfind() with position 0 matches at the start or not at all, so this tests the beginning of
    // the file.
    EXPECT_EQ(read(dir.file("span.csv")).rfind("kind,period_from,period_to", 0), 0u);
    EXPECT_TRUE(opened.empty());

    // The parent folder does not exist, so the file cannot be created. The run still ends with
    // finished(), which is why the wait succeeds.
    fileDialog.choose(dir.file("no-such-folder/r.csv"));
    ASSERT_TRUE(reportAndWait());
    // Exactly one message in all, so the successful CSV run before it raised none.
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].first.rfind("The report could not be written to " + dir.file("no-such-folder/r.csv"), 0),
              0u)
        << window.messages[0].first;
    EXPECT_EQ(test::child<QLabel>(*page, "historyReportResult")->text(), QStringLiteral("Report failed"));
}

TEST_F(HistoryPageReport, ACancelledChoiceWritesNothing) {
    // No options come back, so the click must end after the one offer without starting a run.
    options.answer.reset();
    test::child<QPushButton>(*page, "historyReport")->click();
    EXPECT_EQ(options.offers.size(), 1u);
    EXPECT_FALSE(test::child<HistoryReportControl>(*page, "historyReportControl")->running());
}

}  // namespace
}  // namespace quorlan
