#pragma once

#include "app/ProgramState.h"
#include "monitor/MonitorCycle.h"
#include "platform/EditorLauncher.h"
#include "platform/FileDialogs.h"
#include "platform/WindowOps.h"
#include "sites/SiteGrid.h"

namespace quorlan {

struct DataCommandDeps {
    ProgramState& state;
    SiteGrid& grid;
    StatusPanels& panels;
    LogLines& log;
    MonitorCycle& cycle;
    FileDialog& openDialog;
    FileDialogState& OpenDlg;  // shared with the Log menu
    EditorLauncher& editor;
    WindowShell& window;  // failures are shown here
};

// The Data menu's New..., Edit... and Monitor... commands.
class DataCommands {
public:
    static constexpr const char* EditTitle = "Edit a DAT file";
    static constexpr const char* MonitorTitle = "Monitor Sites in DAT file";

    explicit DataCommands(DataCommandDeps deps);

    void New1Click();
    void Edit5Click();
    void Open2Click();

private:
    bool chooseDatFile(const char* title);
    void showEditorError(const std::string& error);

    DataCommandDeps d_;
};

}  // namespace quorlan
