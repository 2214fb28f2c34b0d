#include <QAbstractItemModel>

#include "app/MetricsSettingsFile.h"
#include "metrics/MetricsExposition.h"
#include "metrics/MetricsServer.h"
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

    auto metrics = std::make_unique<MetricsExposition>(buildVersion());
    MetricsServerStart started = startMetricsServer(listen, *metrics);
    if (!started.server) {
        // The window works on without them.
        shell_->showMessage(started.error, "Quorlan");
        return;
    }
    metrics_ = std::move(metrics);
    metricsServer_ = std::move(started.server);
    cycle().events().subscribe(*metrics_);
    connect(gridModel_, &QAbstractItemModel::modelReset, this,
            [this] { metrics_->listLoaded(sitesOf(grid())); });
}

void MainWindow::closeMetrics() {
    metricsServer_.reset();
    if (metrics_) cycle().events().unsubscribe(*metrics_);
    metrics_.reset();
}

}  // namespace quorlan
