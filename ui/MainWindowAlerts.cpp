/*
 * Turns the runtime's news of site changes into desktop notifications and sounds, and keeps the
 * tray icon with its counts. buildAlerts makes the two news sinks and the tray, applies the stored
 * settings, then sends later edits of the alerts form through the same function. Requests from a
 * notification or the tray come back to the window, which ignores them once closed_ is set. At the
 * end stopAlerts mutes both sinks, while dropAlerts unregisters and destroys them.
 */
#include <QAbstractItemModel>
#include <QDBusConnection>
#include <QTabWidget>

#include <atomic>

#include "alerts/AlertSound.h"
#include "alerts/CanberraSoundDevice.h"
#include "alerts/ChangeCommand.h"
#include "alerts/ChangeStorms.h"
#include "alerts/DesktopNotifier.h"
#include "settings/AlertSettings.h"
#include "app/MonitorSession.h"
#include "app/SiteHistory.h"
#include "monitor/MonitorCycle.h"
#include "ui/qt/QtBlockingJobs.h"
#include "ui/AlertsGroup.h"
#include "ui/DBusNotificationSender.h"
#include "runtime/Runtime.h"
#include "ui/MainWindow.h"
#include "ui/qt/QtWindowShell.h"
#include "ui/SiteGridModel.h"
#include "ui/TrayIcon.h"

namespace quorlan {

namespace {

QDBusConnection notificationBus(const QString& address) {
    if (address.isEmpty()) return QDBusConnection::sessionBus();
    // A name of its own for each window, so that two windows never share one connection.
    static std::atomic<int> windows{0};
    return QDBusConnection::connectToBus(address, QStringLiteral("quorlan-notifications-%1").arg(++windows));
}

}  // namespace

// The desktop's channels of the runtime's news: notifications, sound and the tray.
void MainWindow::buildAlerts(const Services& services) {
    const AlertSettings& settings = runtime_->settings().settings.alerts;
    notificationSender_ = std::make_unique<DBusNotificationSender>(
        notificationBus(services.notificationBus),
        [this](const std::optional<SiteKey>& site) { raiseFromNotification(site); });
    // Holds a reference to the sender made above, so the sender has to outlive it.
    notifier_ = std::make_unique<DesktopNotifier>(
        *notificationSender_, [this](const SiteKey& site) { return session().history().lastFailure(site); });
    soundJobs_ = std::make_unique<QtBlockingJobs>();
    alertSound_ = std::make_unique<AlertSound>(*soundJobs_, std::make_shared<CanberraSoundDevice>());
    // The news gets the sinks by reference; dropAlerts takes them out again before it frees them.
    runtime_->news().addSink(*notifier_);
    runtime_->news().addSink(*alertSound_);

    tray_ = new TrayIcon(this);
    // The grid's counts, as the corner of the page tabs shows them.
    connect(gridModel_, &SiteGridModel::countsChanged, this, [this] { tray_->setCounts(gridModel_->counts()); });
    connect(tray_, &TrayIcon::showRequested, this, &MainWindow::showFromTray);
    connect(tray_, &TrayIcon::exitRequested, this, &MainWindow::exit);

    const auto takeEffect = [this](const AlertSettings& s) {
        notifier_->setEnabled(s.notifications);
        notifier_->tellDegraded(s.degradedNotifications);
        alertSound_->setEnabled(s.sound);
        // Once the window has closed, a late settings change can't ask for the icon again.
        tray_->setWanted(s.tray && !closed_);
        keepInTray_ = s.keepInTray;
        runtime_->changeCommand().setCommand(s.command);
    };
    takeEffect(settings);
    // Filled in before changed is connected below, so showing the stored values isn't taken for an
    // edit by the user.
    alertsGroup_->showSettings(settings);
    alertSettings_ = std::make_unique<AlertSettingsApply>(
        AlertSettingsApplyDeps{state(), *shell_, *jobs_, takeEffect}, settings);
    connect(alertsGroup_, &AlertsGroup::changed, this,
            [this] { alertSettings_->change(alertsGroup_->settings()); });
}

ChangeCommand& MainWindow::changeCommand() { return runtime_->changeCommand(); }

bool MainWindow::keepsRunningInTray() const { return keepInTray_ && !exiting_ && !closed_ && tray_->shown(); }

void MainWindow::showFromTray() {
    if (closed_) return;
    // show() alone would leave a minimized window minimized.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainWindow::raiseFromNotification(const std::optional<SiteKey>& site) {
    // Checked here as well as in showFromTray, whose early return wouldn't keep the history from
    // being opened.
    if (closed_) return;
    showFromTray();
    if (site) showHistoryOf(*site);
}

// Both objects stay alive and registered, so news that still arrives finds its sinks.
void MainWindow::stopAlerts() {
    notifier_->setEnabled(false);
    alertSound_->setEnabled(false);
}

void MainWindow::dropAlerts() {
    // A sound being started finishes before the device it uses goes.
    alertSettings_.reset();
    // The settings went first because their function uses both sinks. Now the sinks leave the news
    // before they are destroyed.
    runtime_->news().removeSink(*notifier_);
    runtime_->news().removeSink(*alertSound_);
    soundJobs_.reset();
    alertSound_.reset();
    // Before the sender, which it refers to.
    notifier_.reset();
    notificationSender_.reset();
}

}  // namespace quorlan
