#include <QAbstractItemModel>

#include "app/MetricsSettingsFile.h"
#include "app/MonitorSession.h"
#include "metrics/MetricsService.h"
#include "monitor/MonitorCycle.h"
#include "ui/MainWindow.h"
#include "ui/QtWindowShell.h"
#include "ui/SiteGridModel.h"

namespace quorlan {

void MainWindow::buildMetrics(const Services& services) {
    // Before start-up, so that the list it loads is the first one the metrics hear of.
    ProgramState settingsFolder;
    settingsFolder.programFolder = services.currentFolder;
    if (!settingsFolder.programFolder.empty() && settingsFolder.programFolder.back() != '/')
        settingsFolder.programFolder += '/';
    const std::string listen = ReadMetricsListen(settingsFolder);
    if (listen.empty()) return;

    MetricsServiceStart started = startMetricsService(listen, cycle().events(), &session_->rules());
    if (!started.service) {
        // The window works on without them.
        shell_->showMessage(started.error, "Quorlan");
        return;
    }
    metrics_ = std::move(started.service);
    connect(gridModel_, &QAbstractItemModel::modelReset, this,
            [this] {
                if (metrics_) metrics_->listLoaded(sitesOf(grid()));
            });
}

void MainWindow::closeMetrics() { metrics_.reset(); }

}  // namespace quorlan
