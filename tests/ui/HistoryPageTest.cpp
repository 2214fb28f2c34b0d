/*
 * Tests the history page against an in-memory history: its table of figures, the plot with its
 * tips, the path table and the footer. FakeHistory records each span asked for and answers on a
 * later turn of the event loop, so a test triggers a request, waits for the page's signal and then
 * reads the widgets. Two kinds of data meet here: live figures, which the page reads in refresh(),
 * and figures of the chosen span, which stay blank until answered. The page's clock is fixed, so
 * sample times are offsets back from kNow.
 */
#include "ui/HistoryPage.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QChart>
#include <QComboBox>
#include <QDateTime>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QScatterSeries>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QToolTip>
#include <QMouseEvent>

#include <map>
#include <utility>

#include <QLabel>
#include <QTableWidget>

#include "tests/support/QtChild.h"
#include "tests/support/ScriptedPathTracer.h"
#include "ui/HistoryPlot.h"
#include "ui/HistoryTableModel.h"

namespace quorlan {
namespace {

constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 24 * 60 * kMinute;

// A site that is Up, with the live figures given. A figure left out stays nullopt and shows as an
// empty cell.
SiteFigures live(std::string address, std::string location, std::optional<double> lastRtt,
                 std::optional<double> median = {}, std::optional<double> p95 = {}) {
    SiteFigures r;
    r.site = {std::move(address), std::move(location)};
    r.status = SiteStatus::Up;
    r.lastRttMs = lastRtt;
    r.medianRttMs = median;
    r.p95RttMs = p95;
    return r;
}

using Col = HistoryTableModel::Column;

// Live statistics, and a stored history as plain data: every site known Up from two days
// back on but for its DOWN periods.
class FakeHistory : public HistoryQuery {
public:
    std::uint64_t version() const override { return version_; }
    std::vector<SiteFigures> statistics() const override { return rows_; }
    // Both answer on a later turn of the loop, as the store does.
    void requestPlot(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs, int columns,
                     PlotReady done) override {
        // Noted when the request is made, not when it is answered, so a test can compare what the
        // page asked for.
        plotSpans.emplace_back(fromMs, toMs);
        Downsampler d(fromMs, toMs, columns);
        // Samples outside the span are handed over as well; the tests rely on the Downsampler to
        // leave them out.
        for (const auto& s : samples_[site.address]) d.add(s);
        PreparedPlot plot{d.finish(), downPeriods(statuses(site), fromMs, toMs), marks_[site.address]};
        plot.series.gaps = gaps_[site.address];
        // The plot and the callback are captured by value because this function has returned by
        // the time the timer fires.
        QTimer::singleShot(0, [plot, done] { done(plot); });
    }
    void requestSpanFigures(std::vector<SiteKey> sites, std::int64_t fromMs, std::int64_t toMs,
                            SpanFiguresReady done) override {
        figureSpans.emplace_back(fromMs, toMs);
        std::vector<SpanFigures> figures;
        for (const SiteKey& site : sites) {
            SpanTally tally;
            for (const auto& s : samples_[site.address]) {
                // The span is half-open: a sample exactly at fromMs counts, one exactly at toMs
                // does not.
                if (s.wallMs < fromMs || s.wallMs >= toMs) continue;
                if (s.rttMs) {
                    ++tally.replies;
                    // Samples hold milliseconds, the tally microseconds: 10.0 and 8.0 ms add up to
                    // 18000.
                    tally.roundTripSumUs += *s.rttMs * 1000;
                } else {
                    ++tally.lost;
                }
            }
            // Loss and average come from the tally of echoes, availability and outages from the
            // status changes, so the two can differ widely for one site.
            figures.push_back(spanFigures(site, tally, statuses(site), fromMs, toMs));
        }
        QTimer::singleShot(0, [figures, done] { done(figures); });
    }

    void requestTraces(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs, TracesReady done) override {
        std::vector<StoredTrace> out;
        for (const StoredTrace& t : traces[site.address]) {
            // A trace is picked by the start of its outage, not by when it was taken. The trace
            // made at recovery therefore comes along with the one made at DOWN.
            const auto began = std::chrono::duration_cast<std::chrono::milliseconds>(t.outageStart.time_since_epoch());
            if (began.count() >= fromMs && began.count() < toMs) out.push_back(t);
        }
        QTimer::singleShot(0, [out, done] { done(out); });
    }
    std::map<std::string, std::vector<StoredTrace>> traces;
    void requestUsualPath(const SiteKey& site, UsualPathReady done) override {
        std::optional<StoredUsualPath> path;
        // A site without a stored path is still answered, with nullopt, so the page is not left
        // waiting.
        if (auto it = usual.find(site.address); it != usual.end()) path = it->second;
        QTimer::singleShot(0, [path, done] { done(path); });
    }
    std::map<std::string, StoredUsualPath> usual;
    void requestExtent(std::function<void(HistoryExtent)> done) override {
        QTimer::singleShot(0, [e = extent, done] { done(e); });
    }
    void requestAddressInUse(const SiteKey& site, std::function<void(std::optional<IpAddress>)> done) override {
        std::optional<IpAddress> address;
        if (auto it = inUse.find(site.address); it != inUse.end()) address = it->second;
        QTimer::singleShot(0, [address, done] { done(address); });
    }
    void setAddressMarks(const std::string& address, std::vector<AddressMark> marks) { marks_[address] = std::move(marks); }

    // Raises the version along with the rows, which tells a reader that the live figures have
    // changed.
    void setRows(std::vector<SiteFigures> rows) {
        rows_ = std::move(rows);
        ++version_;
    }
    // Leaves the version alone: a changed history shows up at the page's next request, not at a
    // refresh. All three lists are replaced, so leaving out down or gaps clears them.
    void setHistory(const std::string& address, std::vector<PlotSample> samples, std::vector<DownPeriod> down = {},
                    std::vector<DownPeriod> gaps = {}) {
        samples_[address] = std::move(samples);
        down_[address] = std::move(down);
        gaps_[address] = std::move(gaps);
    }

    // One entry per request, oldest first; back() is the span last asked for.
    std::vector<std::pair<std::int64_t, std::int64_t>> plotSpans, figureSpans;
    HistoryExtent extent;
    std::map<std::string, IpAddress> inUse;

private:
    // Turns DOWN periods into a list of status changes, starting Up two days back. One period from
    // 45 to 39 minutes ago gives three entries: Up, DOWN at 45, Up at 39. The periods are appended
    // as given, so they have to be in time order.
    std::vector<StatusFrom> statuses(const SiteKey& site) {
        std::vector<StatusFrom> out{{kNow - 2 * kDay, false}};
        for (const DownPeriod& d : down_[site.address]) {
            out.push_back({d.fromMs, true});
            out.push_back({d.toMs, false});
        }
        return out;
    }

    std::vector<SiteFigures> rows_;
    std::uint64_t version_ = 1;
    std::map<std::string, std::vector<PlotSample>> samples_;
    std::map<std::string, std::vector<DownPeriod>> down_, gaps_;
    std::map<std::string, std::vector<AddressMark>> marks_;
};

class HistoryPageTest : public ::testing::Test {
protected:
    HistoryPageTest() {
        // The list's order is by address, while the table shows alpha, Bravo, Charlie, Delta. An
        // index into these rows is therefore not a row of the table: Bravo is first here and
        // second there.
        history.setRows({live("10.0.0.1", "Bravo", 100, 98.5, 1234), live("10.0.0.2", "alpha", 8, 0.021, 0.048),
                         live("10.0.0.3", "Charlie", 10, 9.996, 250), live("10.0.0.4", "Delta", std::nullopt)});
        // One reply in three echoes gives Bravo a loss of 66.7 %, with no DOWN period to lower its
        // availability.
        history.setHistory("10.0.0.1",
                           {{kNow - 12 * kMinute, std::nullopt}, {kNow - 11 * kMinute, std::nullopt},
                            {kNow - 10 * kMinute, 100.0}});
        // Six minutes DOWN in the hour.
        history.setHistory("10.0.0.2",
                           {{kNow - 50 * kMinute, 10.0}, {kNow - 40 * kMinute, std::nullopt},
                            {kNow - 30 * kMinute, std::nullopt}, {kNow - 20 * kMinute, 8.0}},
                           {{kNow - 45 * kMinute, kNow - 39 * kMinute}});
        // Charlie's first reply lies outside the hour but inside seven days, so the choice of span
        // changes its average.
        history.setHistory("10.0.0.3", {{kNow - 2 * kDay + kMinute, 1.0}, {kNow - 5 * kMinute, 10.0}});
        // Delta has one lost echo and no reply: a loss figure but no round trip.
        history.setHistory("10.0.0.4", {{kNow - 5 * kMinute, std::nullopt}});
        page = std::make_unique<HistoryPage>(history, [] { return kNow; });
        page->resize(900, 600);
    }

    QTableView* table() { return test::child<QTableView>(*page, "historyTable"); }
    QAbstractItemModel* shown() { return table()->model(); }
    const HistoryPlot& plot() { return *test::child<HistoryPlot>(*page, "historyPlot"); }
    // Reads a cell by its row as shown, after sorting. In the order by location, rows 0 to 3 are
    // alpha, Bravo, Charlie and Delta.
    std::string text(int row, int column) { return shown()->index(row, column).data().toString().toStdString(); }
    std::vector<std::string> column(int c) {
        std::vector<std::string> out;
        for (int r = 0; r < shown()->rowCount(); ++r) out.push_back(text(r, c));
        return out;
    }
    // The combo box ignores a text that is not among its items, so a misspelt span leaves the old
    // one in place.
    void chooseSpan(const char* text) { test::child<QComboBox>(*page, "historySpan")->setCurrentText(text); }

    // Runs the loop until the page emits `signal`; false after two seconds without.
    template <typename Signal>
    bool waitFor(Signal signal) {
        // Meant to be called after the action that starts a request. That is soon enough, because
        // FakeHistory answers through a timer, and the timer cannot fire before the loop below
        // runs.
        QEventLoop loop;
        bool done = false;
        auto c = QObject::connect(page.get(), signal, &loop, [&] {
            done = true;
            loop.quit();
        });
        // With the loop as its context, the time-out is dropped when the signal ends the wait
        // first.
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(c);
        return done;
    }
    bool waitForPlot() { return waitFor(&HistoryPage::plotted); }
    bool waitForFigures() { return waitFor(&HistoryPage::spanFiguresIn); }

    FakeHistory history;
    std::unique_ptr<HistoryPage> page;
};

TEST_F(HistoryPageTest, ListsEverySiteWithTheFiguresOfTheSpanSortedByLocation) {
    QStringList titles;
    for (int c = 0; c < shown()->columnCount(); ++c) titles << shown()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titles, (QStringList{"Address", "Location", "Status", "Last RTT (ms)", "Median RTT (ms)",
                                   "95% RTT (ms)", "Avg RTT (ms)", "Loss %", "Availability %", "Outages",
                                   "Last failure"}));
    // Lower-case alpha comes before Bravo, so the order ignores case; by character code it would
    // be last.
    EXPECT_EQ(column(Col::Location), (std::vector<std::string>{"alpha", "Bravo", "Charlie", "Delta"}));
    // Round trips: 2 decimals under 10 ms, 1 under 100 ms, whole above.
    EXPECT_EQ(column(Col::LastRtt), (std::vector<std::string>{"8.00", "100", "10.0", ""}));
    // Charlie's 9.996 would read 10.00 with two decimals. As it rounds up to ten, it is shown with
    // one decimal like other values from ten on.
    EXPECT_EQ(column(Col::MedianRtt), (std::vector<std::string>{"0.02", "98.5", "10.0", ""}));
    EXPECT_EQ(column(Col::P95Rtt), (std::vector<std::string>{"0.05", "1234", "250", ""}));
    // Until the store has answered, the span's figures are not guessed at.
    EXPECT_EQ(column(Col::AverageRtt), (std::vector<std::string>{"", "", "", ""}));
    EXPECT_EQ(column(Col::Outages), (std::vector<std::string>{"", "", "", ""}));

    ASSERT_TRUE(waitForFigures());
    // Alpha's replies of 10 and 8 ms average 9.00. Charlie's older reply is outside the hour, so
    // its average rests on the one of 10 ms.
    EXPECT_EQ(column(Col::AverageRtt), (std::vector<std::string>{"9.00", "100", "10.0", ""}));
    EXPECT_EQ(column(Col::Loss), (std::vector<std::string>{"50.0", "66.7", "0.0", "100.0"}));
    // Alpha was DOWN for 6 of the 60 minutes, hence 90.00. Delta lost its single echo yet reads
    // 100.00, because availability follows the status and Delta was never DOWN.
    EXPECT_EQ(column(Col::Availability), (std::vector<std::string>{"90.00", "100.00", "100.00", "100.00"}));
    EXPECT_EQ(column(Col::Outages), (std::vector<std::string>{"1", "0", "0", "0"}));

    const QHeaderView* header = table()->horizontalHeader();
    EXPECT_EQ(header->sectionResizeMode(HistoryTableModel::Location), QHeaderView::ResizeToContents);

    // Shown with nothing chosen, the page plots the first site rather than nothing.
    EXPECT_FALSE(page->selectedSite().has_value());
    page->show();
    // The first site as sorted in the table, not the first in the list, which is Bravo.
    EXPECT_EQ(page->selectedSite(), (SiteKey{"10.0.0.2", "alpha"}));
}

// Wide, the failure's column takes exactly what the others leave. With less room left than
// its title needs (as at 800 wide, where it read "ast failur"), its title stays whole and
// the table scrolls instead.
TEST_F(HistoryPageTest, EveryColumnTitleReadsWholeAndLastFailureTakesTheRest) {
    page->show();
    ASSERT_TRUE(waitForFigures());
    const QHeaderView* header = table()->horizontalHeader();
    // Lets pending layout run, then checks that no column is narrower than its title needs.
    // Returns the width of the other columns together and that of the last one.
    const auto widths = [&] {
        QApplication::processEvents();
        int others = 0;
        for (int c = 0; c < header->count(); ++c) {
            EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << "column " << c << " at " << page->width();
            if (c != HistoryTableModel::LastFailure) others += header->sectionSize(c);
        }
        return std::pair{others, header->sectionSize(HistoryTableModel::LastFailure)};
    };
    const int titleNeeds = header->sectionSizeHint(HistoryTableModel::LastFailure);

    page->resize(1600, 600);
    const auto [others, wide] = widths();
    EXPECT_EQ(others + wide, table()->viewport()->width());

    // What the page needs beside the table's viewport, such as margins and frame; with it a page
    // width can be worked out from a wanted viewport width.
    const int chrome = page->width() - table()->viewport()->width();
    // Leaves the last column half of what its title needs, which forces the choice between cutting
    // the title and scrolling.
    page->resize(others + titleNeeds / 2 + chrome, 600);
    const auto [othersNarrow, narrow] = widths();
    // The other columns must not shrink to make room.
    EXPECT_EQ(othersNarrow, others);
    EXPECT_EQ(narrow, titleNeeds);
}

TEST_F(HistoryPageTest, TheTableAndThePlotReadOneSpanAndAgree) {
    page->showSite({"10.0.0.3", "Charlie"});
    ASSERT_TRUE(waitForPlot());
    // Charlie's reply of two days ago is outside the hour; in 7 d it counts.
    EXPECT_EQ(text(2, Col::AverageRtt), "10.0");
    EXPECT_EQ(plot().roundTrips().size(), 1);
    // The figures are answered first, the plot after them.
    chooseSpan("7 d");
    ASSERT_TRUE(waitForPlot());
    // Replies of 1 and 10 ms average 5.50 once the older one is inside the span.
    EXPECT_EQ(text(2, Col::AverageRtt), "5.50");
    EXPECT_EQ(plot().roundTrips().size(), 2);
    ASSERT_FALSE(history.plotSpans.empty());
    // Both requests must carry the same two limits, otherwise the table and the plot would
    // describe different times.
    EXPECT_EQ(history.plotSpans.back(), history.figureSpans.back());
    EXPECT_EQ(history.figureSpans.back(), std::make_pair(kNow - 7 * kDay, kNow));
}

TEST_F(HistoryPageTest, SortsNumbersAsNumbersWithSitesWithoutAFigureFirst) {
    ASSERT_TRUE(waitForFigures());
    table()->sortByColumn(Col::AverageRtt, Qt::AscendingOrder);
    // The averages are 9.00, 10.0 and 100. Sorted as text, "9.00" would come last.
    EXPECT_EQ(column(Col::Location), (std::vector<std::string>{"Delta", "alpha", "Charlie", "Bravo"}));
    table()->sortByColumn(Col::Loss, Qt::DescendingOrder);
    // Delta leads here by value, with 100 % lost, not for want of a figure.
    EXPECT_EQ(column(Col::Location), (std::vector<std::string>{"Delta", "Bravo", "alpha", "Charlie"}));
    table()->sortByColumn(Col::MedianRtt, Qt::AscendingOrder);
    EXPECT_EQ(column(Col::Location), (std::vector<std::string>{"Delta", "alpha", "Charlie", "Bravo"}));
    // "1234" above "250": by number, not by text.
    table()->sortByColumn(Col::P95Rtt, Qt::DescendingOrder);
    // Delta has no 95th percentile, so it is last when descending, just as it is first when
    // ascending.
    EXPECT_EQ(column(Col::Location), (std::vector<std::string>{"Bravo", "Charlie", "alpha", "Delta"}));
}

TEST_F(HistoryPageTest, FollowsTheLiveFiguresWithoutResettingTheTableOrLosingTheSelection) {
    page->showSite({"10.0.0.3", "Charlie"});
    // Counts signals at the model behind the sorting proxy, so that the proxy's own sorting is not
    // counted as an update by the page.
    auto* source = static_cast<QSortFilterProxyModel*>(shown())->sourceModel();
    int resets = 0, changedRows = 0;
    QObject::connect(source, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(source, &QAbstractItemModel::dataChanged, [&] { ++changedRows; });

    auto rows = history.statistics();
    rows[2].lastRttMs = 1;  // Charlie becomes the fastest
    history.setRows(rows);
    page->refresh();
    page->refresh();  // nothing new: nothing repainted
    EXPECT_EQ(resets, 0);
    // One changed site gives one signal, and the second refresh() adds none.
    EXPECT_EQ(changedRows, 1);
    EXPECT_EQ(text(2, Col::LastRtt), "1.00");
    // The median and 95th percentile are live figures too.
    rows[0].p95RttMs = 2000;
    history.setRows(rows);
    page->refresh();
    EXPECT_EQ(changedRows, 2);
    // Row 1 of the table is Bravo, which is rows[0] in the list.
    EXPECT_EQ(text(1, Col::P95Rtt), "2000");
    table()->sortByColumn(Col::LastRtt, Qt::AscendingOrder);
    EXPECT_EQ(column(Col::Location), (std::vector<std::string>{"Delta", "Charlie", "alpha", "Bravo"}));
    EXPECT_EQ(page->selectedSite(), (SiteKey{"10.0.0.3", "Charlie"}));

    // A new list is a new table; a site still on it stays selected.
    history.setRows({live("10.0.0.3", "Charlie", 1), live("10.0.0.9", "Echo", 5)});
    page->refresh();
    // A different set of sites is the case in which a reset is right; changed figures alone came
    // through without one.
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(shown()->rowCount(), 2);
    EXPECT_EQ(page->selectedSite(), (SiteKey{"10.0.0.3", "Charlie"}));
}

TEST_F(HistoryPageTest, ASiteDroppedByANewListClearsThePlot) {
    page->showSite({"10.0.0.3", "Charlie"});
    ASSERT_TRUE(waitForPlot());
    ASSERT_FALSE(plot().roundTrips().isEmpty());
    page->showSite({"10.0.0.2", "alpha"});  // its plot is on its way when the list changes

    // Neither Charlie, whose plot is on show, nor alpha, whose plot was just asked for, is on the
    // new list.
    history.setRows({live("10.0.0.1", "Bravo", 100), live("10.0.0.9", "Echo", 5)});
    page->refresh();
    EXPECT_FALSE(page->selectedSite().has_value());
    EXPECT_TRUE(plot().roundTrips().isEmpty());
    EXPECT_TRUE(plot().lostMarks().points().isEmpty());
    EXPECT_TRUE(plot().chart()->title().isEmpty());
    // The pass is a time-out: the wait lasts its full two seconds. FakeHistory's timer for alpha
    // still fires in that time, so the page has to drop a late answer for a site no longer
    // selected.
    EXPECT_FALSE(waitForPlot()) << "the dropped site's plot must not come back";
    EXPECT_TRUE(plot().roundTrips().isEmpty());
}

TEST_F(HistoryPageTest, PlotsTheSelectedSiteOverTheChosenSpan) {
    // Five minutes apart: each reply has a pixel column to itself.
    history.setHistory("10.0.0.2",
                       {{kNow - 2 * kDay, 70.0}, {kNow - 50 * kMinute, 20.0}, {kNow - 45 * kMinute, 41.0},
                        {kNow - 40 * kMinute, std::nullopt}, {kNow - 35 * kMinute, 30.0}, {kNow - 30 * kMinute, 31.0}},
                       {{kNow - 42 * kMinute, kNow - 37 * kMinute}});
    page->show();
    page->showSite({"10.0.0.2", "alpha"});
    ASSERT_TRUE(waitForPlot());
    EXPECT_EQ(page->selectedSite(), (SiteKey{"10.0.0.2", "alpha"}));

    const QList<QPointF> line = plot().roundTrips();
    // The lost echo is not part of the line, and the reply of two days ago lies outside the hour.
    EXPECT_EQ(line, (QList<QPointF>{{double(kNow - 50 * kMinute), 20}, {double(kNow - 45 * kMinute), 41},
                                    {double(kNow - 35 * kMinute), 30}, {double(kNow - 30 * kMinute), 31}}));
    // The DOWN period from 42 to 37 minutes ago falls between the second and third replies, so the
    // four make two strokes of two.
    EXPECT_EQ(plot().strokeCount(), 2) << "the line breaks over the DOWN period";
    const QList<QPointF> lost = plot().lostMarks().points();
    ASSERT_EQ(lost.size(), 1);
    EXPECT_EQ(lost[0].x(), double(kNow - 40 * kMinute));
    EXPECT_GT(lost[0].y(), 41.0);  // along the top, above the slowest reply
    const QList<QPointF> shade = plot().downOutline().points();
    // The four corners of the shaded band. It runs from the time axis up to the height of the lost
    // marks: corner 0 is the start at zero, corner 2 the end at the top.
    ASSERT_EQ(shade.size(), 4);
    EXPECT_EQ(shade[0], QPointF(double(kNow - 42 * kMinute), 0));
    EXPECT_EQ(shade[2], QPointF(double(kNow - 37 * kMinute), lost[0].y()));

    // Seven days reach back to the reply of two days ago.
    chooseSpan("7 d");
    ASSERT_TRUE(waitForPlot());
    ASSERT_FALSE(plot().roundTrips().isEmpty());
    // The older reply is now the first point of the line, so the longer span was read anew.
    EXPECT_EQ(plot().roundTrips().first(), QPointF(double(kNow - 2 * kDay), 70));
}

TEST_F(HistoryPageTest, HoveringSnapsToTheNearestPointWithinTenPixels) {
    history.setHistory("10.0.0.2", {{kNow - 50 * kMinute, 20.0}, {kNow - 45 * kMinute, 41.0},
                                    {kNow - 40 * kMinute, std::nullopt}, {kNow - 35 * kMinute, 30.0}});
    page->show();
    page->showSite({"10.0.0.2", "alpha"});
    ASSERT_TRUE(waitForPlot());
    QApplication::processEvents();

    // Turns a time and a round trip into a place in the view, so the offsets below are pixels. The
    // page has to be shown and laid out first.
    const QPointF at41 = plot().viewPosition(kNow - 45 * kMinute, 41.0);
    // The distance counts in both directions together: 6 and 7 pixels make the root of 85, about
    // 9.2.
    EXPECT_EQ(plot().hoverText(at41 + QPointF(6, -7)), plotPointText(kNow - 45 * kMinute, 41.0)) << "9.2 px away";
    EXPECT_EQ(plot().hoverText(at41 + QPointF(0, 11)), "") << "11 px away";
    // The plot chooses the height of the lost marks, so it is read back rather than assumed.
    const QPointF lostMark = plot().viewPosition(kNow - 40 * kMinute, plot().lostMarks().points()[0].y());
    EXPECT_TRUE(plot().hoverText(lostMark + QPointF(3, 3)).endsWith("  lost"));
    // Between two points the nearer one wins.
    const QPointF at30 = plot().viewPosition(kNow - 35 * kMinute, 30.0);
    EXPECT_EQ(plot().hoverText(at30 + QPointF(-4, 0)), plotPointText(kNow - 35 * kMinute, 30.0));

    // The mouse itself brings the tip.
    auto* view = test::child<HistoryPlot>(*page, "historyPlot");
    // About 4.2 pixels off the point, so the tip must show the point's own values, not those under
    // the mouse.
    const QPointF near = at41 + QPointF(3, 3);
    QMouseEvent move(QEvent::MouseMove, near, view->viewport()->mapToGlobal(near), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // sendEvent() delivers before it returns, so the tip can be checked at once.
    QApplication::sendEvent(view->viewport(), &move);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), plotPointText(kNow - 45 * kMinute, 41.0));
}

// The DOWN period's tooltip gives both traces' verdicts; a click on it shows their hops
// side by side beside the plot, with the site's usual path.
TEST_F(HistoryPageTest, ADownPeriodTellsItsPathAndAClickShowsTheHopsOfBothTraces) {
    const auto wall = [](std::int64_t ms) { return WallTime(std::chrono::milliseconds(ms)); };
    const IpAddress target = IpAddress::v4(0x0200000a);  // 10.0.0.2
    // Both traces carry the same outage start, 45 minutes ago, which is where the fixture's DOWN
    // period for alpha begins. Their own times differ: three seconds after the start for this one,
    // two seconds after the end for the next.
    StoredTrace down{wall(kNow - 45 * kMinute), wall(kNow - 45 * kMinute + 3000), SiteStatus::Down,
                     test::ScriptedPathTracer::pathTo(target, 2, TraceEnd::Silent, "no answer beyond hop 2 (10.0.2.1)")};
    StoredTrace up{wall(kNow - 45 * kMinute), wall(kNow - 39 * kMinute + 2000), SiteStatus::Up,
                   test::ScriptedPathTracer::pathTo(target, 3, TraceEnd::Reached, "reached 10.0.0.2 in 3 hops")};
    history.traces["10.0.0.2"] = {down, up};
    PathTrace usual = test::ScriptedPathTracer::pathTo(target, 3, TraceEnd::Reached, "reached 10.0.0.2 in 3 hops");
    // Only the second hop differs from the path at Up, so the third column can be told from the
    // second by that one cell.
    usual.hops[1].from = IpAddress::v4(0x0902000a);  // 10.0.2.9: another way than at Up
    // This time stamp is in seconds, unlike the milliseconds elsewhere in these tests.
    history.usual["10.0.0.2"] = {{"10.0.0.2", "alpha"}, (kNow - 2 * 3'600'000) / 1000, usual};
    page->show();
    page->showSite({"10.0.0.2", "alpha"});
    ASSERT_TRUE(waitFor(&HistoryPage::tracesIn));
    QApplication::processEvents();

    // In the band, away from every point and mark.
    const QPointF inBand = plot().viewPosition(kNow - 42 * kMinute, 1.0);
    // 42 minutes ago is inside the band from 45 to 39, and 1 ms is well below alpha's replies of
    // 10 and 8 ms, so no point takes the tip.
    EXPECT_EQ(plot().hoverText(inBand), "Path at DOWN: no answer beyond hop 2 (10.0.2.1)\n"
                                        "Path at Up: reached 10.0.0.2 in 3 hops\nClick for the hops.\n"
                                        "Shaded from the DOWN decision, not the first failed echo.");
    EXPECT_EQ(plot().hoverText(plot().viewPosition(kNow - 25 * kMinute, 1.0)), "") << "outside the band";

    auto* trace = test::child<QTableWidget>(*page, "historyTrace");
    EXPECT_FALSE(trace->isVisible()) << "until a click";
    auto* view = test::child<HistoryPlot>(*page, "historyPlot");
    QMouseEvent press(QEvent::MouseButtonPress, inBand, view->viewport()->mapToGlobal(inBand), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &press);
    ASSERT_TRUE(trace->isVisible());
    ASSERT_EQ(trace->rowCount(), 5);  // the DOWN trace's two hops and its three silent ones
    // Columns are the trace at DOWN, the trace at Up and the usual path; rows are hops counted
    // from 0. Every cell read here must have an item, as the pointer is not checked.
    const auto cell = [&](int r, int c) { return trace->item(r, c)->text().toStdString(); };
    // The same hop lines as the Ping page's: the hop, who answered, each probe.
    EXPECT_EQ(cell(0, 0), " 1  10.0.1.1  0.300 ms  0.310 ms");
    EXPECT_EQ(cell(1, 0), " 2  10.0.2.1  0.600 ms  0.620 ms");
    EXPECT_EQ(cell(2, 0), " 3  *  *");
    EXPECT_EQ(cell(2, 1), " 3  10.0.0.2  0.900 ms  0.930 ms");
    EXPECT_EQ(cell(3, 1), "") << "the Up trace ended at the target";
    EXPECT_EQ(cell(1, 2), " 2  10.0.2.9  0.600 ms  0.620 ms") << "the usual path";
    // The usual path has three hops as well, so its column is filled with empty cells below them.
    EXPECT_EQ(cell(3, 2), "");
    const std::string title = test::child<QLabel>(*page, "historyTraceTitle")->text().toStdString();
    EXPECT_EQ(title.rfind("Path to 10.0.0.2 at DOWN (", 0), 0u) << title;
    // Formatted in local time like the title, so the comparison does not depend on the machine's
    // time zone.
    const std::string usualAt =
        QDateTime::fromSecsSinceEpoch((kNow - 2 * 3'600'000) / 1000).toString("yyyy-MM-dd HH:mm").toStdString();
    EXPECT_NE(title.find("; usually (" + usualAt + ")"), std::string::npos) << title;

    // Another site has other outages: the table goes.
    page->showSite({"10.0.0.1", "Bravo"});
    // The old hops would otherwise stand beside the plot of a site they do not belong to.
    EXPECT_FALSE(trace->isVisible());
}

// A name that moved to another address: a thin line where it moved, the new address in
// the tip of hovering near it, the address in use beside the span, and the file's size,
// cap and tiers in the footer.
TEST_F(HistoryPageTest, MarksAddressChangesAndShowsTheAddressInUseAndWhatTheFileHolds) {
    // The bytes not named are zero. With the last one set to 7 the address is 2001:db8::7, the
    // same as the text of the mark below.
    std::array<std::uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8};
    v6[15] = 7;
    history.setAddressMarks("10.0.0.2", {{kNow - 25 * kMinute, "2001:db8::7"}});
    history.inUse["10.0.0.2"] = IpAddress::v6(v6);
    // The size is 50 MB and a fifth, at 1048576 bytes to the MB, so the footer reads 50.2 MB.
    // After the cap come the times from which every echo and the minutes are held; the next one is
    // left empty, so the footer must not mention hours.
    history.extent = {50 * 1048576 + 1048576 / 5, 64 * 1048576, kNow - kDay, kNow - 2 * kDay, std::nullopt,
                      "at this rate 64 MB holds every echo of the last 6 minutes"};
    page->show();
    page->showSite({"10.0.0.2", "alpha"});
    ASSERT_TRUE(waitForPlot());
    chooseSpan("24 h");  // every read of a span asks what the file holds
    ASSERT_TRUE(waitForPlot());
    QApplication::processEvents();
    ASSERT_EQ(plot().addressLines().size(), 1u);
    const auto line = plot().addressLines()[0]->points();
    ASSERT_EQ(line.size(), 2);
    // Equal times at both ends make the line vertical.
    EXPECT_EQ(line[0].x(), line[1].x());
    EXPECT_EQ(line[0].x(), static_cast<qreal>(kNow - 25 * kMinute));
    const QPointF mark = plot().viewPosition(kNow - 25 * kMinute, 2.0);
    // Four pixels beside the line still count as on it; the check with 30 pixels below does not.
    EXPECT_EQ(plot().hoverText(mark + QPointF(4, 0)), addressMarkText({kNow - 25 * kMinute, "2001:db8::7"}));
    EXPECT_TRUE(plot().hoverText(mark + QPointF(4, 0)).endsWith("address changed to 2001:db8::7"));
    EXPECT_EQ(plot().hoverText(mark + QPointF(30, 0)), "");
    QApplication::processEvents();
    EXPECT_EQ(test::child<QLabel>(*page, "historyAddressInUse")->text(), "Address in use: 2001:db8::7");
    const QString footer = test::child<QLabel>(*page, "historyFooter")->text();
    EXPECT_TRUE(footer.startsWith("History file 50.2 MB of 64 MB; every echo since ")) << footer.toStdString();
    EXPECT_TRUE(footer.endsWith("; at this rate 64 MB holds every echo of the last 6 minutes")) << footer.toStdString();
    EXPECT_TRUE(footer.contains(", minutes since ")) << footer.toStdString();
    EXPECT_FALSE(footer.contains("hours")) << footer.toStdString();
    // Another site without a stored echo shows no address.
    page->showSite({"10.0.0.1", "Bravo"});
    ASSERT_TRUE(waitForPlot());
    QApplication::processEvents();
    // FakeHistory has no address for Bravo and answers nullopt, which must clear the label rather
    // than leave alpha's address standing.
    EXPECT_EQ(test::child<QLabel>(*page, "historyAddressInUse")->text(), "");
    EXPECT_TRUE(plot().addressLines().empty());
}

TEST(HistoryFooter, SaysWhenThereIsNoCap) {
    // Just the file's size is set, so the cap keeps its default, which stands for no cap.
    HistoryExtent e;
    e.fileBytes = 3 * 1048576;
    EXPECT_EQ(HistoryPage::extentText(e), "History file 3.0 MB (no cap)");
}

TEST_F(HistoryPageTest, ALoneReplyIsDrawnAsADot) {
    struct Case {
        const char* name;
        std::vector<PlotSample> samples;
        std::vector<DownPeriod> down;
        // Dots are replies with no neighbour to be joined to; strokes are unbroken runs of two or
        // more.
        int dots, strokes;
    };
    // In the second case each pair of neighbours has a DOWN period between them, so nothing is
    // joined. In the third the replies of 50 and 45 minutes ago form a stroke, and the DOWN period
    // from 30 to 20 cuts off the one of 10.
    const Case cases[] = {
        {"a single reply in the span", {{kNow - 20 * kMinute, 12.0}}, {}, 1, 0},
        {"single replies between DOWN periods",
         {{kNow - 50 * kMinute, 5.0}, {kNow - 30 * kMinute, 7.0}, {kNow - 10 * kMinute, 6.0}},
         {{kNow - 55 * kMinute, kNow - 51 * kMinute},
          {kNow - 45 * kMinute, kNow - 35 * kMinute},
          {kNow - 25 * kMinute, kNow - 15 * kMinute}},
         3, 0},
        {"a lone reply beside a stroke",
         {{kNow - 50 * kMinute, 5.0}, {kNow - 45 * kMinute, 7.0}, {kNow - 10 * kMinute, 6.0}},
         {{kNow - 30 * kMinute, kNow - 20 * kMinute}},
         1, 1},
    };
    page->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        history.setHistory("10.0.0.1", c.samples, c.down);
        // Selecting another site first makes the return to Bravo a change of selection, so the new
        // history is read in each round.
        page->showSite({"10.0.0.3", "Charlie"});
        page->showSite({"10.0.0.1", "Bravo"});
        ASSERT_TRUE(waitForPlot());
        EXPECT_EQ(plot().loneReplies().count(), c.dots);
        EXPECT_EQ(plot().strokeCount(), c.strokes);
        EXPECT_EQ(plot().roundTrips().size(), static_cast<qsizetype>(c.samples.size())) << "every reply drawn";
    }
}

TEST_F(HistoryPageTest, TheLineBreaksWhereNoEchoCame) {
    // No DOWN period is given, so the gap from 49 to 20 minutes ago is the sole reason for a
    // break. It leaves two replies on each side, hence two strokes and no dot.
    history.setHistory("10.0.0.2",
                       {{kNow - 50 * kMinute, 20.0}, {kNow - 49 * kMinute, 21.0}, {kNow - 20 * kMinute, 22.0},
                        {kNow - 19 * kMinute, 23.0}},
                       {}, {{kNow - 49 * kMinute, kNow - 20 * kMinute}});
    page->showSite({"10.0.0.2", "alpha"});
    ASSERT_TRUE(waitForPlot());
    EXPECT_EQ(plot().strokeCount(), 2);
    EXPECT_EQ(plot().roundTrips().size(), 4);
    EXPECT_EQ(plot().loneReplies().count(), 0);
}

TEST(HistoryPlotText, ShowsTheRoundTripAsTheTableDoes) {
    // The three values fall in the three ranges of precision: 0.018 rounds to 0.02, 41.26 to 41.3,
    // and 1234 stays whole.
    EXPECT_TRUE(plotPointText(kNow, 0.018).endsWith("  0.02 ms")) << plotPointText(kNow, 0.018).toStdString();
    EXPECT_TRUE(plotPointText(kNow, 41.26).endsWith("  41.3 ms"));
    EXPECT_TRUE(plotPointText(kNow, 1234).endsWith("  1234 ms"));
}

TEST(HistoryAxis, CarriesTheDateWhenTheSpanCrossesMidnight) {
    auto at = [](int day, int hour, int minute) {
        // Built in local time, so the midnights in the cases are those of the machine's own time
        // zone.
        return QDateTime(QDate(2026, 12, day), QTime(hour, minute)).toMSecsSinceEpoch();
    };
    struct Case {
        const char* name;
        std::int64_t from, to;
        const char* format;
    };
    // What counts is whether midnight lies inside the span. An end exactly on midnight does not
    // cross it, so a full day from midnight to midnight needs no date, while the same length from
    // 03:30 does. A week drops the time of day.
    const Case cases[] = {
        {"an hour within a day", at(20, 10, 0), at(20, 11, 0), "HH:mm"},
        {"an hour across midnight", at(20, 23, 30), at(21, 0, 30), "MMM dd HH:mm"},
        {"a day across midnight", at(20, 3, 30), at(21, 3, 30), "MMM dd HH:mm"},
        {"a day from midnight to midnight", at(20, 0, 0), at(21, 0, 0), "HH:mm"},
        {"a week", at(14, 3, 30), at(21, 3, 30), "MMM dd"},
    };
    for (const Case& c : cases) EXPECT_EQ(timeAxisFormat(c.from, c.to), c.format) << c.name;
}

TEST_F(HistoryPageTest, The24HourAxisShowsTheDate) {
    page->showSite({"10.0.0.2", "alpha"});
    ASSERT_TRUE(waitForPlot());
    chooseSpan("24 h");
    ASSERT_TRUE(waitForPlot());
    // Checks that the axis was given the format for the chosen span; the next line fixes what that
    // format is.
    EXPECT_EQ(plot().timeFormat(), timeAxisFormat(kNow - kDay, kNow));
    EXPECT_EQ(plot().timeFormat(), "MMM dd HH:mm");
}

TEST_F(HistoryPageTest, OffersFiveSpansAndStartsWithAnHour) {
    auto* span = test::child<QComboBox>(*page, "historySpan");
    QStringList items;
    for (int i = 0; i < span->count(); ++i) items << span->itemText(i);
    EXPECT_EQ(items, (QStringList{"15 min", "1 h", "24 h", "7 d", "30 d"}));
    EXPECT_EQ(span->currentText(), "1 h");
    chooseSpan("15 min");
    ASSERT_TRUE(waitForFigures());
    // A fresh choice sends a new request that still ends at the page's clock, with just the start
    // moved.
    EXPECT_EQ(history.figureSpans.back(), std::make_pair(kNow - 15 * kMinute, kNow));
    // Charlie's reply of 5 minutes ago is inside the quarter of an hour, so its average stays at
    // 10.0.
    EXPECT_EQ(text(2, Col::AverageRtt), "10.0");
    EXPECT_EQ(text(0, Col::AverageRtt), "") << "alpha's replies of 20 and 50 min ago are outside";
}

}  // namespace
}  // namespace quorlan
