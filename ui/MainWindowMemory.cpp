#include <QCheckBox>
#include <QGroupBox>
#include <QTabWidget>
#include <QTableView>

#include "ui/HistoryPage.h"
#include "ui/MainWindow.h"
#include "ui/WindowMemory.h"
#include "ui/qt/QtBlockingJobs.h"

namespace quorlan {

void MainWindow::recallWindow() {
    memoryFile_ = windowMemoryFile();
    const WindowMemory m = readWindowMemory(memoryFile_);
    // Put back where it was, instead of in the centre of the screen.
    if (!m.geometry.isEmpty() && restoreGeometry(m.geometry)) centred_ = true;
    if (m.page >= 0 && m.page < pages_->count()) pages_->setCurrentIndex(m.page);
    if (m.grouped >= 0) groupedView_->setChecked(m.grouped == 1);
    historyView_->restoreSplitter(m.historySplitter);
    if (m.historySpanSeconds > 0) historyView_->chooseSpanSeconds(m.historySpanSeconds);
    if (m.columnWidths.size() == SiteGrid::ColumnCount && m.gridBoxWidth > 0) {
        rememberedColumns_ = m.columnWidths;
        rememberedGridWidth_ = m.gridBoxWidth;
        layOut();
    }
}

void MainWindow::rememberWindow() {
    WindowMemory m;
    m.geometry = saveGeometry();
    m.page = pages_->currentIndex();
    m.grouped = groupedView_->isChecked() ? 1 : 0;
    m.historySplitter = historyView_->splitterState();
    m.historySpanSeconds = historyView_->spanSeconds();
    for (int c = 0; c < SiteGrid::ColumnCount; ++c) m.columnWidths << siteTable_->columnWidth(c);
    m.gridBoxWidth = siteGridBox_->width();
    // Written after the window has gone: a failure goes to standard error.
    jobs_->run([file = memoryFile_, m] { return writeWindowMemory(file, m); }, nullptr);
}

bool MainWindow::useRememberedColumns() {
    if (rememberedColumns_.isEmpty()) return false;
    if (siteGridBox_->width() == rememberedGridWidth_) return true;
    // Once the user gives the shown grid another width, the columns follow it as ever. A
    // grid out of sight (another page shown) has not had its new width yet.
    if (siteGridBox_->isVisible()) rememberedColumns_.clear();
    return false;
}

}  // namespace quorlan
