#include "ui/StatusBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>

#include <string>

#include "tests/support/QtTurns.h"
#include "ui/PaintPacer.h"

namespace quorlan {
namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* watched) { watched->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

std::string siteText(int i) { return "Pinging: Branch " + std::to_string(i) + " => 10.1." + std::to_string(i % 250) + ".1"; }

// The monitor may change panel 1 once an echo; the screen shows a few of those texts,
// while the panel's text, read at any moment, is the latest.
TEST(StatusBarPaceTest, AThousandChangesInATenthOfASecondPaintAFewTimesAndEndOnTheLastText) {
    StatusBar bar;
    bar.resize(800, 25);
    bar.setPanelWidths({200, 400, 200});
    bar.show();
    QLabel* panel = bar.panel(1);
    test::turnFor(3 * PaintPacer::PaceMs);
    PaintCounter counter(panel);

    QElapsedTimer spell;
    spell.start();
    int stale = 0;
    for (int i = 0; i < 1000; ++i) {
        while (spell.nsecsElapsed() < i * 100'000LL) {}  // spread over 100 ms
        bar.setPanelText(1, siteText(i));
        if (panel->text().toStdString() != siteText(i) || bar.panelText(1) != siteText(i)) ++stale;
        QCoreApplication::processEvents();  // each change would otherwise be painted here
    }
    const qint64 spellMs = spell.elapsed();
    const int paintsDuring = counter.paints;
    test::turnFor(4 * PaintPacer::PaceMs);

    EXPECT_EQ(stale, 0) << "a change was not read back at once";
    // The first change paints at once, then one paint a pace (the spell may run longer
    // than 100 ms on a busy machine).
    EXPECT_LE(counter.paints, 3 + spellMs / PaintPacer::PaceMs) << "over " << spellMs << " ms";
    EXPECT_GT(counter.paints, paintsDuring) << "the last text was never painted";
    EXPECT_TRUE(panel->updatesEnabled());
    EXPECT_EQ(panel->text().toStdString(), siteText(999));
}

// A lone change after a quiet spell is painted on the next turn, not a pace later.
TEST(StatusBarPaceTest, AChangeAfterAQuietSpellPaintsAtOnce) {
    StatusBar bar;
    bar.resize(800, 25);
    bar.setPanelWidths({200, 400, 200});
    bar.show();
    test::turnFor(3 * PaintPacer::PaceMs);
    PaintCounter counter(bar.panel(1));
    bar.setPanelText(1, "Idle");
    EXPECT_TRUE(bar.panel(1)->updatesEnabled());
    QCoreApplication::processEvents();
    EXPECT_GE(counter.paints, 1);
}

}  // namespace
}  // namespace quorlan
