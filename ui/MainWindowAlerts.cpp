#include <QAbstractItemModel>
#include <QDBusConnection>
#include <QTabWidget>

#include <atomic>

#include "alerts/AlertSound.h"
#include "alerts/CanberraSoundDevice.h"
#include "alerts/ChangeCommand.h"
#include "alerts/ChangeStorms.h"
#include "alerts/DesktopNotifier.h"
#include "app/AlertSettings.h"
#include "app/ChangeCommandService.h"
#include "app/MonitorSession.h"
#include "app/SiteHistory.h"
#include "monitor/MonitorCycle.h"
#include "platform/qt/QtBlockingJobs.h"
#include "ui/AlertsGroup.h"
#include "ui/DBusNotificationSender.h"
#include "ui/MainWindow.h"
#include "ui/QtWindowShell.h"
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

void MainWindow::buildAlerts(const Services& services) {
    // Read before start-up, like the history's settings, so the first change already
    // follows them and the first list's load reaches the tray.
    ProgramState settingsFolder;
    settingsFolder.programFolder = services.currentFolder;
    if (!settingsFolder.programFolder.empty() && settingsFolder.programFolder.back() != '/')
        settingsFolder.programFolder += '/';
    const AlertSettings settings = ReadAlertSettings(settingsFolder);

    changeStorms_ = std::make_unique<ChangeStorms>(services.loop);
    if (TraceScheduler* traces = session_->traces())
        changeStorms_->countNotTraced([traces] { return traces->takeNotTraced(); });
    notificationSender_ = std::make_unique<DBusNotificationSender>(
        notificationBus(services.notificationBus),
        [this](const std::optional<SiteKey>& site) { raiseFromNotification(site); });
    notifier_ = std::make_unique<DesktopNotifier>(
        *notificationSender_, [this](const SiteKey& site) { return session_->history().lastFailure(site); });
    soundJobs_ = std::make_unique<QtBlockingJobs>();
    alertSound_ = std::make_unique<AlertSound>(*soundJobs_, std::make_shared<CanberraSoundDevice>());
    changeStorms_->addSink(*notifier_);
    changeStorms_->addSink(*alertSound_);
    // After the history, so that a change's evidence already holds its last echo.
    cycle().events().subscribe(*changeStorms_);

    tray_ = new TrayIcon(this);
    cycle().events().subscribe(*tray_);
    connect(gridModel_, &QAbstractItemModel::modelReset, this,
            [this] { tray_->listLoaded(countStatuses(grid())); });
    connect(tray_, &TrayIcon::showRequested, this, &MainWindow::showFromTray);
    connect(tray_, &TrayIcon::exitRequested, this, &MainWindow::exit);

    // A message that comes after the window closed goes where the headless program's go.
    QPointer<MainWindow> self(this);
    const auto tellUser = [self](const std::string& text) {
        if (self && !self->closed_)
            self->shell_->showMessage(text, "Quorlan");
        else
            tellOnStandardError("quorlan", text);
    };
    const auto note = [](const std::string& text) { tellOnStandardError("quorlan", text); };
    // After the history has subscribed: a change's evidence includes the echo that made it.
    changeCommand_ = std::make_unique<ChangeCommandService>(services.loop, cycle().events(), &session_->history(),
                                                            ChangeCommandReports{tellUser, note});

    const auto takeEffect = [this](const AlertSettings& s) {
        notifier_->setEnabled(s.notifications);
        alertSound_->setEnabled(s.sound);
        tray_->setWanted(s.tray && !closed_);
        keepInTray_ = s.keepInTray;
        changeCommand_->command().setCommand(s.command);
    };
    takeEffect(settings);
    alertsGroup_->showSettings(settings);
    alertSettings_ = std::make_unique<AlertSettingsApply>(
        AlertSettingsApplyDeps{state(), *shell_, *jobs_, takeEffect}, settings);
    connect(alertsGroup_, &AlertsGroup::changed, this,
            [this] { alertSettings_->change(alertsGroup_->settings()); });
}

ChangeCommand& MainWindow::changeCommand() { return changeCommand_->command(); }

bool MainWindow::keepsRunningInTray() const { return keepInTray_ && !exiting_ && !closed_ && tray_->shown(); }

void MainWindow::showFromTray() {
    if (closed_) return;
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainWindow::raiseFromNotification(const std::optional<SiteKey>& site) {
    if (closed_) return;
    showFromTray();
    if (site) showHistoryOf(*site);
}

void MainWindow::stopAlerts() {
    cycle().events().unsubscribe(*changeStorms_);
    notifier_->setEnabled(false);
    alertSound_->setEnabled(false);
}

void MainWindow::dropAlerts() {
    // A sound being started finishes before the device it uses goes; a command's service
    // goes before the history it reads evidence from.
    alertSettings_.reset();
    soundJobs_.reset();
    alertSound_.reset();
    notifier_.reset();
    notificationSender_.reset();
    changeStorms_.reset();
    changeCommand_.reset();
}

}  // namespace quorlan
