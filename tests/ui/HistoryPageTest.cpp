#include "ui/HistoryPage.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QComboBox>
#include <QEventLoop>
#include <QLineSeries>
#include <QScatterSeries>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>

#include <map>

#include "tests/support/QtChild.h"
#include "ui/HistoryPlot.h"

namespace quorlan {
namespace {

constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kMinute = 60'000;

SiteFigures stats(std::string address, std::string location, std::optional<double> avgRtt, double loss) {
    SiteFigures r;
    r.site = {std::move(address), std::move(location)};
    r.status = "Up";
    if (avgRtt) r.lastRttMs = static_cast<std::uint32_t>(*avgRtt);
    r.avgRttMs = avgRtt;
    r.lossPercent = loss;
    r.availabilityPercent = 100 - loss;
    return r;
}

// Statistics and samples as plain data.
class FakeHistory : public HistoryQuery {
public:
    std::uint64_t version() const override { return version_; }
    std::vector<SiteFigures> statistics() const override { return rows_; }
    // Answers on a later turn of the loop, as the store does.
    void requestPlot(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs, int columns,
                     PlotReady done) override {
        Downsampler d(fromMs, toMs, columns);
        for (const auto& s : samples_[site.address])
            if (s.wallMs >= fromMs && s.wallMs < toMs) d.add(s);
        PreparedPlot plot{d.finish(), down_[site.address]};
        QTimer::singleShot(0, [plot, done] { done(plot); });
    }

    void setRows(std::vector<SiteFigures> rows) {
        rows_ = std::move(rows);
        ++version_;
    }
    void setHistory(const std::string& address, std::vector<PlotSample> samples, std::vector<DownPeriod> down) {
        samples_[address] = std::move(samples);
        down_[address] = std::move(down);
    }

private:
    std::vector<SiteFigures> rows_;
    std::uint64_t version_ = 1;
    std::map<std::string, std::vector<PlotSample>> samples_;
    std::map<std::string, std::vector<DownPeriod>> down_;
};

class HistoryPageTest : public ::testing::Test {
protected:
    HistoryPageTest() {
        history.setRows({stats("10.0.0.1", "Bravo", 100, 0), stats("10.0.0.2", "alpha", 9, 3),
                         stats("10.0.0.3", "Charlie", 10, 50), stats("10.0.0.4", "Delta", std::nullopt, 100)});
        page = std::make_unique<HistoryPage>(history, [] { return kNow; });
        page->resize(900, 600);
    }

    QTableView* table() { return test::child<QTableView>(*page, "historyTable"); }
    QAbstractItemModel* shown() { return table()->model(); }
    const HistoryPlot& plot() { return *test::child<HistoryPlot>(*page, "historyPlot"); }
    std::string text(int row, int column) { return shown()->index(row, column).data().toString().toStdString(); }
    std::vector<std::string> column(int c) {
        std::vector<std::string> out;
        for (int r = 0; r < shown()->rowCount(); ++r) out.push_back(text(r, c));
        return out;
    }

    // Runs the loop until the page has a plot on screen; false after two seconds without.
    bool waitForPlot() {
        QEventLoop loop;
        bool done = false;
        auto c = QObject::connect(page.get(), &HistoryPage::plotted, &loop, [&] {
            done = true;
            loop.quit();
        });
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        QObject::disconnect(c);
        return done;
    }

    FakeHistory history;
    std::unique_ptr<HistoryPage> page;
};

TEST_F(HistoryPageTest, ListsEverySiteWithItsFiguresSortedByLocation) {
    QStringList titles;
    for (int c = 0; c < shown()->columnCount(); ++c) titles << shown()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titles, (QStringList{"Address", "Location", "Status", "Last RTT (ms)", "Avg RTT (ms)", "Loss %",
                                   "Availability %", "Outages", "Last failure"}));
    EXPECT_EQ(column(1), (std::vector<std::string>{"alpha", "Bravo", "Charlie", "Delta"}));
    EXPECT_EQ(column(4), (std::vector<std::string>{"9.0", "100.0", "10.0", ""}));
    EXPECT_EQ(column(5), (std::vector<std::string>{"3.0", "0.0", "50.0", "100.0"}));
    EXPECT_EQ(column(6), (std::vector<std::string>{"97.00", "100.00", "50.00", "0.00"}));

    // Shown with nothing chosen, the page plots the first site rather than nothing.
    EXPECT_FALSE(page->selectedSite().has_value());
    page->show();
    EXPECT_EQ(page->selectedSite(), (SiteKey{"10.0.0.2", "alpha"}));
}

TEST_F(HistoryPageTest, SortsNumbersAsNumbersWithSitesWithoutAFigureFirst) {
    table()->sortByColumn(4, Qt::AscendingOrder);
    EXPECT_EQ(column(1), (std::vector<std::string>{"Delta", "alpha", "Charlie", "Bravo"}));
    table()->sortByColumn(5, Qt::DescendingOrder);
    EXPECT_EQ(column(1), (std::vector<std::string>{"Delta", "Charlie", "alpha", "Bravo"}));
}

TEST_F(HistoryPageTest, FollowsChangedFiguresWithoutResettingTheTableOrLosingTheSelection) {
    page->showSite({"10.0.0.3", "Charlie"});
    auto* source = static_cast<QSortFilterProxyModel*>(shown())->sourceModel();
    int resets = 0, changedRows = 0;
    QObject::connect(source, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(source, &QAbstractItemModel::dataChanged, [&] { ++changedRows; });

    auto rows = history.statistics();
    rows[2].avgRttMs = 1;  // Charlie becomes the fastest
    history.setRows(rows);
    page->refresh();
    page->refresh();  // nothing new: nothing repainted
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(changedRows, 1);
    EXPECT_EQ(text(2, 4), "1.0");
    table()->sortByColumn(4, Qt::AscendingOrder);
    EXPECT_EQ(column(1), (std::vector<std::string>{"Delta", "Charlie", "alpha", "Bravo"}));
    EXPECT_EQ(page->selectedSite(), (SiteKey{"10.0.0.3", "Charlie"}));

    // A new list is a new table; a site still on it stays selected.
    history.setRows({stats("10.0.0.3", "Charlie", 1, 0), stats("10.0.0.9", "Echo", 5, 0)});
    page->refresh();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(shown()->rowCount(), 2);
    EXPECT_EQ(page->selectedSite(), (SiteKey{"10.0.0.3", "Charlie"}));
}

TEST_F(HistoryPageTest, PlotsTheSelectedSiteOverTheChosenSpan) {
    // Five minutes apart: each reply has a pixel column to itself.
    history.setHistory("10.0.0.2",
                       {{kNow - 2 * 24 * 60 * kMinute, 70.0}, {kNow - 50 * kMinute, 20.0}, {kNow - 45 * kMinute, 41.0},
                        {kNow - 40 * kMinute, std::nullopt}, {kNow - 35 * kMinute, 30.0}},
                       {{kNow - 42 * kMinute, kNow - 37 * kMinute}});
    page->showSite({"10.0.0.2", "alpha"});
    ASSERT_TRUE(waitForPlot());
    EXPECT_EQ(page->selectedSite(), (SiteKey{"10.0.0.2", "alpha"}));

    const QList<QPointF> line = plot().roundTrips();
    EXPECT_EQ(line, (QList<QPointF>{{double(kNow - 50 * kMinute), 20}, {double(kNow - 45 * kMinute), 41},
                                    {double(kNow - 35 * kMinute), 30}}));
    EXPECT_EQ(plot().strokeCount(), 2) << "the line breaks over the DOWN period";
    const QList<QPointF> lost = plot().lostMarks().points();
    ASSERT_EQ(lost.size(), 1);
    EXPECT_EQ(lost[0].x(), double(kNow - 40 * kMinute));
    EXPECT_GT(lost[0].y(), 41.0);  // along the top, above the slowest reply
    const QList<QPointF> shade = plot().downOutline().points();
    ASSERT_EQ(shade.size(), 4);
    EXPECT_EQ(shade[0], QPointF(double(kNow - 42 * kMinute), 0));
    EXPECT_EQ(shade[2], QPointF(double(kNow - 37 * kMinute), lost[0].y()));
    EXPECT_TRUE(plot().hoverText(kNow - 44 * kMinute).endsWith("  41.0 ms"));
    EXPECT_EQ(plot().hoverText(kNow - 44 * kMinute), plotPointText(kNow - 45 * kMinute, 41.0));

    // Seven days reach back to the reply of two days ago.
    test::child<QComboBox>(*page, "historySpan")->setCurrentText("7 d");
    ASSERT_TRUE(waitForPlot());
    ASSERT_FALSE(plot().roundTrips().isEmpty());
    EXPECT_EQ(plot().roundTrips().first(), QPointF(double(kNow - 2 * 24 * 60 * kMinute), 70));
}

TEST_F(HistoryPageTest, OffersTheFourSpans) {
    auto* span = test::child<QComboBox>(*page, "historySpan");
    QStringList items;
    for (int i = 0; i < span->count(); ++i) items << span->itemText(i);
    EXPECT_EQ(items, (QStringList{"1 h", "24 h", "7 d", "30 d"}));
}

}  // namespace
}  // namespace quorlan
