#include <QDateTime>
#include <QTimer>

#include "app/MonitorSession.h"
#include "planned/HoldText.h"
#include "runtime/Runtime.h"
#include "ui/MainWindow.h"
#include "ui/SiteGridModel.h"

namespace quorlan {

namespace {

std::int64_t nowSeconds() { return QDateTime::currentSecsSinceEpoch(); }

}  // namespace

// The held rows' marks, tooltips and count.
void MainWindow::buildHolds() {
    gridModel_->setHoldNote([this](const Site& site) {
        const auto hold = session().planned().holdOn(site.key);
        return hold ? holdNote(*hold, nowSeconds()) : std::string();
    });
    // Holds start and end with time, not with a change of the grid.
    holdsTimer_ = new QTimer(this);
    holdsTimer_->setObjectName("holdsTimer");
    holdsTimer_->setInterval(1000);
    connect(holdsTimer_, &QTimer::timeout, this, &MainWindow::refreshHolds);
    holdsTimer_->start();
}

void MainWindow::refreshHolds() { gridModel_->refreshHolds(); }

}  // namespace quorlan
