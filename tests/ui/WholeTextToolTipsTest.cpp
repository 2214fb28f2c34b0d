#include "ui/WholeTextToolTips.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolTip>

namespace quorlan {
namespace {

// The model's own tooltips (why a Status is DOWN) stay, after the whole text of a cut cell.
TEST(WholeTextToolTips, TheModelsOwnTooltipFollowsTheWholeText) {
    QStandardItemModel model(1, 3);
    const QString longText = QStringLiteral("Regional depot, north wing, second floor, rack 12");
    model.setItem(0, 0, new QStandardItem(longText));
    auto* both = new QStandardItem(longText);
    both->setToolTip(QStringLiteral("timed out after 2 s"));
    model.setItem(0, 1, both);
    auto* own = new QStandardItem(QStringLiteral("DOWN"));
    own->setToolTip(QStringLiteral("timed out after 2 s"));
    model.setItem(0, 2, own);

    QTableView view;
    view.setModel(&model);
    view.setItemDelegate(new WholeTextToolTips(&view));
    for (int c = 0; c < 3; ++c) view.setColumnWidth(c, 90);
    view.resize(400, 200);
    view.show();
    QApplication::processEvents();

    auto tipAt = [&](int column) {
        QToolTip::hideText();  // the tip fades out on a timer of its own
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
        const QRect cell = view.visualRect(model.index(0, column));
        QHelpEvent help(QEvent::ToolTip, cell.center(), view.viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(view.viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipAt(0), longText);
    EXPECT_EQ(tipAt(1), longText + "\ntimed out after 2 s");
    EXPECT_EQ(tipAt(2), "timed out after 2 s");
    QToolTip::hideText();  // nothing of this test may fade out during the next one
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));
}

}  // namespace
}  // namespace quorlan
