#include <QAbstractItemModel>

#include "alerts/ChangeCommand.h"
#include "app/AlertSettings.h"
#include "app/ChangeCommandService.h"
#include "app/MonitorSession.h"
#include "app/SiteHistory.h"
#include "monitor/MonitorCycle.h"
#include "ui/MainWindow.h"
#include "ui/QtWindowShell.h"
#include "ui/SiteGridModel.h"
#include "ui/TrayIcon.h"

namespace quorlan {

void MainWindow::buildAlerts(const Services& services) {
    // Before start-up, so that the first list's load reaches the tray.
    ProgramState settingsFolder;
    settingsFolder.programFolder = services.currentFolder;
    if (!settingsFolder.programFolder.empty() && settingsFolder.programFolder.back() != '/')
        settingsFolder.programFolder += '/';
    const AlertSettings settings = ReadAlertSettings(settingsFolder);

    tray_ = new TrayIcon(this);
    cycle().events().subscribe(*tray_);
    connect(gridModel_, &QAbstractItemModel::modelReset, this,
            [this] { tray_->listLoaded(countStatuses(grid())); });
    connect(tray_, &TrayIcon::showRequested, this, &MainWindow::showFromTray);
    connect(tray_, &TrayIcon::exitRequested, this, &MainWindow::exit);
    tray_->setWanted(settings.tray);
    keepInTray_ = settings.keepInTray;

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
    changeCommand_->command().setCommand(settings.command);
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

}  // namespace quorlan
