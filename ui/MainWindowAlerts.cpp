#include <QDBusConnection>
#include <QTabWidget>

#include <atomic>

#include "alerts/AlertSound.h"
#include "alerts/CanberraSoundDevice.h"
#include "alerts/ChangeStorms.h"
#include "alerts/DesktopNotifier.h"
#include "app/AlertSettings.h"
#include "app/SiteHistory.h"
#include "monitor/MonitorCycle.h"
#include "platform/qt/QtBlockingJobs.h"
#include "ui/AlertsGroup.h"
#include "ui/DBusNotificationSender.h"
#include "ui/MainWindow.h"
#include "ui/QtWindowShell.h"

namespace quorlan {

namespace {

QDBusConnection notificationBus(const QString& address) {
    if (address.isEmpty()) return QDBusConnection::sessionBus();
    // A name of its own for each window, so that two windows never share one connection.
    static std::atomic<int> windows{0};
    return QDBusConnection::connectToBus(address, QStringLiteral("quorlan-notifications-%1").arg(++windows));
}

}  // namespace

void MainWindow::buildAlerts(const Services& services) {
    // Read before start-up, like the history's settings, so the first change already
    // follows them.
    ProgramState settingsFolder;
    settingsFolder.programFolder = services.currentFolder;
    if (!settingsFolder.programFolder.empty() && settingsFolder.programFolder.back() != '/')
        settingsFolder.programFolder += '/';
    const AlertSettings settings = ReadAlertSettings(settingsFolder);

    changeStorms_ = std::make_unique<ChangeStorms>(services.loop);
    notificationSender_ = std::make_unique<DBusNotificationSender>(
        notificationBus(services.notificationBus),
        [this](const std::optional<SiteKey>& site) { raiseFromNotification(site); });
    notifier_ = std::make_unique<DesktopNotifier>(
        *notificationSender_, [this](const SiteKey& site) { return history_->lastFailure(site); });
    soundJobs_ = std::make_unique<QtBlockingJobs>();
    alertSound_ = std::make_unique<AlertSound>(*soundJobs_, std::make_shared<CanberraSoundDevice>());
    changeStorms_->addSink(*notifier_);
    changeStorms_->addSink(*alertSound_);
    // After the history, so that a change's evidence already holds its last echo.
    cycle_->events().subscribe(*changeStorms_);

    const auto takeEffect = [this](const AlertSettings& s) {
        notifier_->setEnabled(s.notifications);
        alertSound_->setEnabled(s.sound);
    };
    takeEffect(settings);
    alertsGroup_->showSettings(settings);
    alertSettings_ = std::make_unique<AlertSettingsApply>(
        AlertSettingsApplyDeps{state_, *shell_, *jobs_, takeEffect}, settings);
    connect(alertsGroup_, &AlertsGroup::changed, this,
            [this] { alertSettings_->change(alertsGroup_->settings()); });
}

void MainWindow::raiseFromNotification(const std::optional<SiteKey>& site) {
    if (closed_) return;
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    if (site) showHistoryOf(*site);
}

void MainWindow::stopAlerts() {
    cycle_->events().unsubscribe(*changeStorms_);
    notifier_->setEnabled(false);
    alertSound_->setEnabled(false);
}

void MainWindow::dropAlerts() {
    // A sound being started finishes before the device it uses goes.
    alertSettings_.reset();
    soundJobs_.reset();
    alertSound_.reset();
    notifier_.reset();
    notificationSender_.reset();
    changeStorms_.reset();
}

}  // namespace quorlan
