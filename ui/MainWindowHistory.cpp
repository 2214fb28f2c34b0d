#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <chrono>

#include "app/HistorySettingsFile.h"
#include "app/SiteHistory.h"
#include "ui/HistoryPage.h"
#include "ui/MainWindow.h"
#include "ui/QtWindowShell.h"
#include "ui/SiteGridModel.h"
#include "ui/SiteGridSorter.h"
#include "monitor/MonitorCycle.h"

namespace quorlan {

// Repaints a site's row when it becomes degraded or recovers: its Status text stays "Up",
// so the grid would not otherwise hear of it.
namespace {

class DegradedRepaint : public MonitorEventListener {
public:
    explicit DegradedRepaint(SiteGridModel& model) : model_(model) {}
    void onDegradedChange(const DegradedChange& change) override {
        model_.refreshSite(change.site.address, change.site.location);
    }

private:
    SiteGridModel& model_;
};

}  // namespace

void MainWindow::buildHistory(const Services& services) {
    // Before start-up, so that no echo goes unrecorded while a start-up message is open;
    // the retention comes from the trov.ini start-up is about to read.
    ProgramState settingsFolder;
    settingsFolder.programFolder = services.currentFolder;
    if (!settingsFolder.programFolder.empty() && settingsFolder.programFolder.back() != '/')
        settingsFolder.programFolder += '/';
    HistorySettings settings = ReadHistorySettings(settingsFolder);
    if (!services.historyPath.empty()) settings.path = services.historyPath;
    history_ = std::make_unique<SiteHistory>(SiteHistoryDeps{services.loop, *shell_, cycle_->events(), settings});

    // Samples are stamped with the system clock, so the plot's spans end on it.
    historyView_ = new HistoryPage(*history_, [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    });
    historyView_->setObjectName("historyView");
    historyPage_->layout()->addWidget(historyView_);

    gridModel_->setFailureEvidence([this](const std::string& address, const std::string& location) {
        return history_->lastFailure({address, location});
    });
    // A degraded site's row is tinted and marked; the cycle's rule says which and why.
    gridModel_->setDegradedReason([this](const std::string& address, const std::string& location) {
        return cycle_->degradedReason({address, location});
    });
    degradedRepaint_ = std::make_unique<DegradedRepaint>(*gridModel_);
    cycle_->events().subscribe(*degradedRepaint_);
    // Every load of a list resets the grid's model: the statistics start again with it.
    connect(gridModel_, &QAbstractItemModel::modelReset, this, [this] { history_->listLoaded(grid_); });
    connect(siteTable_, &QTableView::doubleClicked, this, &MainWindow::openHistoryOf);
}

void MainWindow::openHistoryOf(const QModelIndex& viewIndex) {
    const int row = gridModel_->gridRow(gridSorter_->mapToSource(viewIndex).row());
    showHistoryOf({grid_.cell(SiteGrid::Address, row), grid_.cell(SiteGrid::Location, row)});
}

void MainWindow::showHistoryOf(const SiteKey& site) {
    pages_->setCurrentWidget(historyPage_);
    historyView_->showSite(site);
}

}  // namespace quorlan
