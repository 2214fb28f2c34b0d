#pragma once

#include "platform/EditorLauncher.h"
#include "platform/FileDialogs.h"
#include "platform/Questions.h"
#include "platform/WindowOps.h"

namespace quorlan {

struct LogCommandDeps {
    LogLines& log;
    FileDialog& saveDialog;
    FileDialogState& SaveDlg;
    FileDialog& openDialog;
    FileDialogState& OpenDlg;  // shared with the Data menu
    EditorLauncher& editor;
    Questions& questions;
    WindowShell& window;  // failures are shown here
};

// The Log menu's Save..., Open... and Clear... commands.
class LogCommands {
public:
    static constexpr const char* SaveTitle = "Log Save";
    static constexpr const char* OpenTitle = "Log Open";

    explicit LogCommands(LogCommandDeps deps);

    // A fresh SaveDlg: its title never changes.
    static FileDialogState initialSaveDlg();
    // The shared OpenDlg before its first use.
    static FileDialogState initialOpenDlg();

    void Save1Click();
    void Open1Click();
    void clear1Click();

private:
    LogCommandDeps d_;
};

}  // namespace quorlan
