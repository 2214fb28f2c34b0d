#include <QKeySequence>
#include <QShortcut>
#include <QTabWidget>
#include <QTableView>

#include "ui/HistoryPage.h"
#include "ui/MainWindow.h"
#include "ui/PingPage.h"
#include "ui/SetupPage.h"

namespace quorlan {

void MainWindow::buildPageKeys() {
    // The grid would keep Tab and Ctrl+Tab for its cells and wrap, so a keyboard user could
    // never leave the Monitor page.
    siteTable_->setTabKeyNavigation(false);

    // Window-wide, so that the page keys work from whichever widget has the focus.
    const struct {
        QKeySequence keys;
        int step;
    } pageKeys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), +1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), +1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
    };
    for (const auto& k : pageKeys) {
        auto* shortcut = new QShortcut(k.keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        const int step = k.step;
        connect(shortcut, &QShortcut::activated, this, [this, step] { switchPage(step); });
    }
}

void MainWindow::switchPage(int step) {
    const int count = pages_->count();
    pages_->setCurrentIndex((pages_->currentIndex() + step + count) % count);
}

void MainWindow::focusPageContent() {
    // Typing an address is all the Ping page is for; the History page is read row by row.
    if (pages_->currentWidget() == historyPage_ && historyView_) historyView_->focusTable();
    if (pages_->currentWidget() == setupPage_) setupForm_->focusFirstRow();
    if (pages_->currentWidget() != pingPage_) return;
    if (auto* page = pingPage_->findChild<PingPage*>()) page->focusAddress();
}

}  // namespace quorlan
