#pragma once

#include "commands/LogCommands.h"
#include "ping/PingSeries.h"
#include "ping/PingTrace.h"
#include "platform/FileDialogs.h"
#include "commands/SiteListCommands.h"
#include "commands/SiteListFollower.h"
#include "platform/InotifyFileWatcher.h"
#include "ui/DatEditorWindow.h"
#include "ui/qt/QtEditorLauncher.h"
#include "ui/qt/QtFileDialogs.h"
#include "ui/qt/QtQuestions.h"

namespace quorlan {

class EchoService;
class PingPage;
class MainWindow;

// The Data and Log menu commands and the Ping page of the main window: the dialogs they
// share, the core objects that carry them out, and the connections to the menu items.
class MainWindowCommands {
public:
    MainWindowCommands(MainWindow& form, EchoService& echo);
    MainWindowCommands(const MainWindowCommands&) = delete;
    MainWindowCommands& operator=(const MainWindowCommands&) = delete;

    // Cancels the Ping page's echo in flight and stops following the DAT file; the window
    // is closing.
    void shutdown() {
        pingTrace_.cancel();
        pingSeries_.shutdown();
        follower_.stop();
    }
    // Follows the DAT file start-up loaded; returns why it cannot, or "".
    std::string followSiteList() { return follower_.follow(); }
    QtBuiltInEditor& builtInEditor() { return builtInEditor_; }
    // Data > Edit Rules...: the rules file in the desktop's editor, else in the built-in one
    // beside the check's messages; a commented example is written first where none is.
    void editRules();

private:
    MainWindow& form_;
    PingPage* pingForm_;  // on the Ping tab, owned by it
    // The one open dialog of the window: Edit..., Monitor... and Log > Open... share it.
    FileDialogState openDialogState_ = LogCommands::initialOpenDialogState();
    FileDialogState logSaveDialogState_ = LogCommands::initialLogSaveDialogState();
    QtFileDialog openDialog_;
    QtFileDialog saveDialog_;
    QtQuestions questions_;
    QtEditorLauncher editor_;
    InotifyFileWatcher watcher_;
    SiteListFollower follower_;
    QtBuiltInEditor builtInEditor_;
    SiteListCommands siteLists_;
    LogCommands logCommands_;
    PingSeries pingSeries_;
    PingTrace pingTrace_;
};

}  // namespace quorlan
