#include "ui/SiteGridModel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <vector>

namespace quorlan {
namespace {

struct Change {
    int top, left, bottom, right;
    bool operator==(const Change&) const = default;
};

// A grid of 10,000 site rows under its title row, and every dataChanged the model emits.
class SiteGridModelTest : public ::testing::Test {
protected:
    SiteGridModelTest() {
        grid.setRowCount(10'001);
        grid.setFixedRows(1);
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& a, const QModelIndex& b) {
                             changes.push_back({a.row(), a.column(), b.row(), b.column()});
                         });
    }
    // Turns the event loop until a frame has passed.
    void nextFrame() {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 4 * SiteGridModel::FrameMs) QCoreApplication::processEvents();
    }

    SiteGrid grid;
    SiteGridModel model{grid};
    std::vector<Change> changes;
};

TEST_F(SiteGridModelTest, ThousandsOfCellChangesReachTheViewAsOneRectangleAFrame) {
    for (int row = 10'000; row >= 1; --row) {
        grid.setCell(SiteGrid::Status, row, "Up");
        grid.setCell(SiteGrid::Since, row, "now");
    }
    EXPECT_TRUE(changes.empty()) << "nothing before the frame";
    EXPECT_EQ(model.data(model.index(9'999, SiteGrid::Status), Qt::DisplayRole).toString(), "Up")
        << "the model reads the grid at once";
    nextFrame();
    EXPECT_EQ(changes, (std::vector<Change>{{0, SiteGrid::Status, 9'999, SiteGrid::Since}}));

    grid.setCell(SiteGrid::Status, 42, "DOWN");
    nextFrame();
    nextFrame();
    EXPECT_EQ(changes.back(), (Change{41, SiteGrid::Status, 41, SiteGrid::Status}));
    EXPECT_EQ(changes.size(), 2u) << "a quiet frame tells nothing";
}

TEST_F(SiteGridModelTest, AResetDropsWhatWasGatheredAndTheHeaderIsToldAtOnce) {
    int headers = 0;
    QObject::connect(&model, &QAbstractItemModel::headerDataChanged, [&] { ++headers; });
    grid.setCell(SiteGrid::Status, 5, "Up");
    grid.setCell(SiteGrid::Status, 0, "Status");
    EXPECT_EQ(headers, 1);
    grid.setRowCount(3);  // a new list: the view takes everything anew
    nextFrame();
    EXPECT_TRUE(changes.empty());
}

}  // namespace
}  // namespace quorlan
