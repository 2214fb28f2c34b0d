#pragma once

#include "platform/BlockingJobs.h"
#include "platform/EditorLauncher.h"
#include "platform/FileDialogs.h"
#include "platform/Questions.h"
#include "state/WindowOps.h"

namespace quorlan {

struct LogCommandDeps {
    LogLines& log;
    FileDialog& saveDialog;
    FileDialogState& logSaveDialogState;
    FileDialog& openDialog;
    FileDialogState& openDialogState;  // shared with the Data menu
    EditorLauncher& editor;
    Questions& questions;
    WindowShell& window;  // failures are shown here
    BlockingJobs& jobs;   // saved logs are written here
};

// The Log menu's Save..., Open... and Clear... commands.
class LogCommands {
public:
    static constexpr const char* SaveTitle = "Log Save";
    static constexpr const char* OpenTitle = "Log Open";

    explicit LogCommands(LogCommandDeps deps);

    // A fresh logSaveDialogState: its title never changes.
    static FileDialogState initialLogSaveDialogState();
    // The shared openDialogState before its first use.
    static FileDialogState initialOpenDialogState();

    void save();
    void open();
    void clear();

private:
    LogCommandDeps d_;
};

}  // namespace quorlan
