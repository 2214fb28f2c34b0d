/*
 * Checks the table model that puts a site grid in front of Qt views: what it tells them, when, and
 * how each row looks. The grid's row 0 holds the titles, so grid row n is model row n - 1 in the
 * expected values. Most tests write to the grid, let a frame pass and compare the gathered
 * dataChanged signals with the ones expected. Colours, tooltips, counts and holds are asked from
 * the model directly, with reasons and notes supplied through callbacks.
 */
#include "ui/SiteGridModel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QPalette>

#include <cmath>
#include <map>
#include <vector>

#include "ui/GridRowLook.h"

namespace quorlan {
namespace {

// One dataChanged signal: the corners of its rectangle, both inclusive and in model rows, so a
// single cell has top equal to bottom and left equal to right.
struct Change {
    int top, left, bottom, right;
    bool colours = false;  // the colour roles, not the texts
    // Lets EXPECT_EQ compare whole vectors, so a missing, extra or reordered signal fails just as
    // a wrong corner does.
    bool operator==(const Change&) const = default;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Change; a failed
// comparison then prints readable rectangles.
void PrintTo(const Change& c, std::ostream* os) {
    *os << "{" << c.top << "," << c.left << "," << c.bottom << "," << c.right << (c.colours ? ", colours}" : "}");
}

// A grid of 10,000 site rows under its title row, and every dataChanged the model emits.
class SiteGridModelTest : public ::testing::Test {
protected:
    // The grid gets its size before the signal is connected, so nothing emitted while it is sized
    // ends up in changes.
    SiteGridModelTest() {
        grid.setRowCount(10'001);
        grid.setFixedRows(1);
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& a, const QModelIndex& b, const QList<int>& roles) {
                             // Of the roles only the presence of the background role is kept,
                             // which is enough to tell a repaint from a change of text.
                             changes.push_back({a.row(), a.column(), b.row(), b.column(),
                                                roles.contains(Qt::BackgroundRole)});
                         });
    }
    // Turns the event loop until a frame has passed.
    void nextFrame() {
        // Measured in real time, since the model's frame comes through the event loop. Four frame
        // lengths leave slack for a late timer, so more than one frame may pass in here.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 4 * SiteGridModel::FrameMs) QCoreApplication::processEvents();
    }

    // The model works on this grid by reference, so the grid is declared first: it is built before
    // the model and destroyed after it.
    SiteGrid grid;
    SiteGridModel model{grid};
    std::vector<Change> changes;
};

TEST_F(SiteGridModelTest, ThousandsOfCellChangesReachTheViewAsOneRectangleAFrame) {
    // Going from the last row up makes the top edge of the gathered rectangle move with each row,
    // while the bottom edge stays at 9,999.
    for (int row = 10'000; row >= 1; --row) {
        grid.setStatus(row, SiteStatus::Up);
        grid.setCell(SiteGrid::Since, row, "now");
    }
    EXPECT_TRUE(changes.empty()) << "nothing before the frame";
    EXPECT_EQ(model.data(model.index(9'999, SiteGrid::Status), Qt::DisplayRole).toString(), "Up")
        << "the model reads the grid at once";
    nextFrame();
    // 20,000 cell writes, two for each of 10,000 rows, end up as one signal. Its left and right
    // edges are the two columns written.
    EXPECT_EQ(changes, (std::vector<Change>{{0, SiteGrid::Status, 9'999, SiteGrid::Since}}))
        << "Up rows keep the view's colours";

    // Grid row 42 gives two signals for model row 41: the Status cell for its text, then Address
    // to Since for the colours, as the tint covers the whole row.
    grid.setStatus(42, SiteStatus::Down);
    nextFrame();
    // The second wait shows that what was gathered is forgotten once told; otherwise the same
    // rectangles would come again.
    nextFrame();
    EXPECT_EQ(changes, (std::vector<Change>{{0, SiteGrid::Status, 9'999, SiteGrid::Since},
                                            {41, SiteGrid::Status, 41, SiteGrid::Status},
                                            {41, SiteGrid::Address, 41, SiteGrid::Since, true}}))
        << "a DOWN row turns red as a whole, apart from its text";
    EXPECT_EQ(changes.size(), 3u) << "a quiet frame tells nothing";
}

TEST_F(SiteGridModelTest, AResetDropsWhatWasGatheredAndTheHeaderIsToldAtOnce) {
    int headers = 0;
    QObject::connect(&model, &QAbstractItemModel::headerDataChanged, [&] { ++headers; });
    // Still pending when the list shrinks to three grid rows, that is model rows 0 and 1. Telling
    // it afterwards would name model row 4, which no longer exists.
    grid.setStatus(5, SiteStatus::Up);
    grid.setCell(SiteGrid::Status, 0, "Status");
    EXPECT_EQ(headers, 1);
    grid.setRowCount(3);  // a new list: the view takes everything anew
    nextFrame();
    EXPECT_TRUE(changes.empty());
}

// The WCAG contrast ratio of two colours: 4.5 and more reads as normal text.
double contrast(const QColor& a, const QColor& b) {
    // Each channel is turned into linear light before it is weighted. The weights add up to 1, so
    // black gives 0 and white gives 1.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top whichever argument it was, so the order does not matter and
    // the result is at least 1: black and white give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Sets three roles and leaves the others at Qt's defaults; a row look that came to depend on
// another role would need it set here too.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2d));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    return p;
}

QPalette lightPalette() {
    QPalette p;
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));
    p.setColor(QPalette::Text, Qt::black);
    return p;
}

// One row of each kind, in a light and in a dark theme: what each cell shows.
TEST_F(SiteGridModelTest, DownRowsAreRedDegradedOnesAmberWithAMarkAndPlainRowsAsTheViewDrawsThem) {
    // The palette belongs to the whole application, so it is put back at the end for later tests.
    // The checks in between are EXPECT, not ASSERT, so a failed one does not skip that.
    const QPalette before = QApplication::palette();
    // Used twice: as the text of the degraded reason, and further down to decide which rows get
    // the degraded flag.
    std::map<std::string, std::string> why{{"10.0.0.3", "loss 31 % over the last 100 echoes"},
                                           {"10.0.0.2", "round trip 480 ms"}};
    model.setDegradedReason([&](const std::string& address, const std::string&) {
        auto it = why.find(address);
        return it == why.end() ? std::string() : it->second;
    });
    model.setFailureEvidence([](const std::string& address, const std::string&) {
        if (address == "gw.example") return std::string("timed out after 2 s (stale address of gw.example: refused)");
        return address == "10.0.0.2" ? std::string("timed out after 2 s") : std::string();
    });
    model.setAddressNote([](const std::string& address) {
        return address == "gw.example" ? std::string("Address changed from 10.0.0.5 to 10.0.0.6 at 2026-12-21 "
                                                     "08:00:00\nAddress in use: 10.0.0.6 (stale: refused)")
                                       : std::string();
    });
    model.setParentNote([](const std::string& address, const std::string&) {
        return address == "10.0.0.1" || address == "10.0.0.3"
                   ? std::string("Behind: South router (10.99.2.2), learned from the path at 03:10")
                   : std::string();
    });
    // Together the rows fix the order of the tooltip's lines: address note, failure evidence,
    // degraded reason, parent note. Row 2 is flagged degraded and DOWN at once, and DOWN wins the
    // colour.
    const struct {
        const char* name;
        int row;
        const char* address;
        const char* status;
        RowAlarm alarm;
        const char* tooltip;
    } rows[] = {
        {"Up, behind its parent", 1, "10.0.0.1", "Up", RowAlarm::None,
         "Behind: South router (10.99.2.2), learned from the path at 03:10"},
        {"DOWN, degraded by its round trip before", 2, "10.0.0.2", "DOWN", RowAlarm::Down, "timed out after 2 s\nround trip 480 ms"},
        {"degraded, behind its parent", 3, "10.0.0.3", "Up", RowAlarm::Degraded,
         "loss 31 % over the last 100 echoes\nBehind: South router (10.99.2.2), learned from the path at 03:10"},
        {"not probed yet", 4, "10.0.0.4", "", RowAlarm::None, ""},
        {"a name: its address first", 5, "gw.example", "DOWN", RowAlarm::Down,
         "Address changed from 10.0.0.5 to 10.0.0.6 at 2026-12-21 08:00:00\nAddress in use: 10.0.0.6 (stale: "
         "refused)\ntimed out after 2 s (stale address of gw.example: refused)"},
    };
    for (const auto& r : rows) {
        grid.setCell(SiteGrid::Address, r.row, r.address);
        grid.setStatus(r.row, statusFromText(r.status));
        grid.setDegraded(r.row, why.contains(r.address));
    }
    for (const auto& [theme, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        // The grid is not touched between the themes, so a difference in colours comes from the
        // palette alone.
        QApplication::setPalette(palette);
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(theme) + ", " + r.name);
            const QModelIndex status = model.index(r.row - 1, SiteGrid::Status);
            EXPECT_EQ(status.data().toString().toStdString(), r.status) << "the Status text stays";
            EXPECT_EQ(status.data(Qt::ToolTipRole).toString().toStdString(), r.tooltip);
            // No decoration at all and a null icon both count as unmarked, because value() gives
            // an empty QIcon for a variant that holds none.
            EXPECT_EQ(!status.data(Qt::DecorationRole).value<QIcon>().isNull(), r.alarm == RowAlarm::Degraded)
                << "only degraded is marked: DOWN says so in its text";
            for (int column = 0; column < SiteGrid::ColumnCount; ++column) {
                const QModelIndex cell = model.index(r.row - 1, column);
                const QVariant background = cell.data(Qt::BackgroundRole);
                // A plain row must give no colours at all rather than the palette's own: an
                // invalid variant leaves the drawing to the view.
                if (r.alarm == RowAlarm::None) {
                    EXPECT_FALSE(background.isValid()) << column;
                    EXPECT_FALSE(cell.data(Qt::ForegroundRole).isValid()) << column;
                    continue;
                }
                const QColor tint = background.value<QColor>();
                const QColor text = cell.data(Qt::ForegroundRole).value<QColor>();
                EXPECT_GE(contrast(tint, text), 4.5) << column;
                // Hue is an angle, so red lies on both sides of zero: 355 and 5 both pass.
                const int hue = tint.hslHue();
                if (r.alarm == RowAlarm::Down)
                    EXPECT_TRUE(hue <= 10 || hue >= 350) << "red, hue " << hue;
                else
                    EXPECT_TRUE(hue >= 30 && hue <= 50) << "amber, hue " << hue;
            }
        }
    }
    QApplication::setPalette(before);
}

TEST_F(SiteGridModelTest, CountsAreTheGridsAndADegradedRowIsPaintedAnew) {
    int told = 0;
    QObject::connect(&model, &SiteGridModel::countsChanged, [&] { ++told; });
    for (int row : {1, 2, 3}) grid.setStatus(row, SiteStatus::Up);
    grid.setStatus(4, SiteStatus::Down);
    // The fields read total, Up, DOWN and degraded. They are right at once; only the signal waits
    // for the frame.
    EXPECT_EQ(model.counts(), (SiteCounts{10'000, 3, 1, 0}));
    nextFrame();
    EXPECT_EQ(told, 1) << "once a frame";

    changes.clear();
    grid.setDegraded(2, true);
    // A degraded site stays counted as Up: Up remains 3 while degraded goes from 0 to 1.
    EXPECT_EQ(model.counts(), (SiteCounts{10'000, 3, 1, 1}));
    nextFrame();
    EXPECT_EQ(changes, (std::vector<Change>{{1, SiteGrid::Status, 1, SiteGrid::Status},
                                            {1, SiteGrid::Address, 1, SiteGrid::Since, true}}))
        << "the Status sorts anew, the row is painted anew";
    EXPECT_TRUE(model.index(1, 0).data(Qt::BackgroundRole).isValid());
    changes.clear();
    model.refreshRow(2);  // still degraded: nothing to repaint
    grid.setDegraded(2, true);
    nextFrame();
    EXPECT_TRUE(changes.empty());

    // Up falls from 3 to 2, DOWN rises from 1 to 2 and degraded drops to 0, though the test never
    // takes back the degraded flag of row 2.
    grid.setStatus(2, SiteStatus::Down);  // a degraded site that goes DOWN is DOWN only
    EXPECT_EQ(model.counts(), (SiteCounts{10'000, 2, 2, 0}));
    grid.setStatus(1, SiteStatus::Up);  // the same status again moves nothing
    grid.setStatus(10'000, SiteStatus::NotVisited);
    EXPECT_EQ(model.counts(), (SiteCounts{10'000, 2, 2, 0}));
    // Site rows run from 1 to 10,000, so these two calls sit just outside either end and must
    // change nothing.
    model.refreshRow(0);  // the title row is no site
    model.refreshRow(10'001);
    EXPECT_EQ(model.counts(), (SiteCounts{10'000, 2, 2, 0}));

    // Rows 1 (Up) and 2 (DOWN) stay. Rows 3 (Up) and 4 (DOWN) leave with the rest, which gives 2
    // sites, 1 Up and 1 DOWN.
    grid.setRowCount(3);  // a new list counts its rows anew
    EXPECT_EQ(model.counts(), (SiteCounts{2, 1, 1, 0}));
}


// Holds come and go with time, not with a cell: a look at every row marks the held ones,
// repaints only the rows that changed and counts them; the tooltip says what holds them.
TEST_F(SiteGridModelTest, HeldRowsShowAMarkAndTheirHoldInTheTooltipAndAreCounted) {
    for (int row : {1, 2, 3}) grid.setCell(SiteGrid::Address, row, "10.0.0." + std::to_string(row));
    grid.setStatus(2, SiteStatus::Down);
    // The callback below captures this map by reference, so changing it changes what the model
    // hears at its next look, without touching the grid.
    std::map<std::string, std::string> held{{"10.0.0.2", "silenced until 04:00 by ana: router firmware"}};
    int told = 0;
    QObject::connect(&model, &SiteGridModel::countsChanged, [&] { ++told; });
    model.setHoldNote([&](const Site& site) {
        const auto it = held.find(site.key.address);
        return it == held.end() ? std::string() : it->second;
    });
    nextFrame();
    EXPECT_EQ(model.heldCount(), 1);
    // A lower bound, because the DOWN status set above may be told apart from the hold.
    EXPECT_GE(told, 1);
    const QModelIndex address = model.index(1, SiteGrid::Address), status = model.index(1, SiteGrid::Status);
    // The hold's mark sits in the Address column, apart from the degraded mark, which sits in the
    // Status column.
    EXPECT_EQ(address.data(Qt::DecorationRole).typeId(), QMetaType::QIcon);
    EXPECT_EQ(address.data(Qt::ToolTipRole).toString(), "silenced until 04:00 by ana: router firmware");
    EXPECT_TRUE(status.data(Qt::ToolTipRole).toString().endsWith("silenced until 04:00 by ana: router firmware"));
    EXPECT_FALSE(model.index(0, SiteGrid::Address).data(Qt::DecorationRole).isValid());
    EXPECT_FALSE(model.index(0, SiteGrid::Address).data(Qt::ToolTipRole).isValid());

    // The first site is silenced and the second's hold ends: those two rows, once.
    held = {{"10.0.0.1", "acknowledged by bo: known"}};
    changes.clear();
    told = 0;
    // The first call finds both differences, the second none. The two rows join in one rectangle,
    // and the counts are told although the number held is 1 before and after.
    model.refreshHolds();
    model.refreshHolds();
    nextFrame();
    EXPECT_EQ(changes, (std::vector<Change>{{0, SiteGrid::Address, 1, SiteGrid::Since, true}}));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(model.heldCount(), 1);
    EXPECT_FALSE(model.index(1, SiteGrid::Address).data(Qt::DecorationRole).isValid());
    EXPECT_TRUE(model.index(0, SiteGrid::Address).data(Qt::DecorationRole).isValid());
    changes.clear();
    model.refreshHolds();  // nothing changed: nothing repainted
    nextFrame();
    EXPECT_TRUE(changes.empty());

    // A new list looks at its rows' holds at once.
    held = {{"10.0.0.1", "x"}, {"10.0.0.2", "y"}, {"10.0.0.3", "z"}};
    grid.setRowCount(3);
    EXPECT_EQ(model.heldCount(), 2);
}

}  // namespace
}  // namespace quorlan
