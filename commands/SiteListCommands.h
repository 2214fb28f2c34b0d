#pragma once

#include <functional>

#include "commands/BuiltInEditor.h"
#include "commands/SiteListFollower.h"
#include "state/ProgramState.h"
#include "monitor/MonitorCycle.h"
#include "platform/BlockingJobs.h"
#include "platform/EditorLauncher.h"
#include "platform/FileDialogs.h"
#include "state/WindowOps.h"
#include "sites/SiteGrid.h"
#include "sites/SiteListLoader.h"

namespace quorlan {

struct SiteListCommandDeps {
    ProgramState& state;
    SiteGrid& grid;
    StatusPanels& panels;
    LogLines& log;
    MonitorCycle& cycle;
    FileDialog& openDialog;
    FileDialogState& openDialogState;  // shared with the Log menu
    EditorLauncher& editor;
    WindowShell& window;  // failures are shown here
    BlockingJobs& jobs;   // the settings file is written here
    // Runs just before the cycle resumes on a new list; the window starts its clock here
    // when a failed start-up left it off, so that no record goes without its time.
    std::function<void()> beforeResume = {};
    // Told of every list Monitor... loads, so that its changes on disk are followed.
    SiteListFollower* follower = nullptr;
    // New... and Edit... open it when no desktop editor starts; without it they only say why.
    BuiltInEditor* builtInEditor = nullptr;
};

// What Data > Monitor... does once the file is known: the cycle stops, the grid takes the
// list at `path`, the log empties and the cycle resumes from the first row; a file that
// could not be read or gave no site is told. The settings file is not written.
struct SiteListSwitchDeps {
    ProgramState& state;
    SiteGrid& grid;
    StatusPanels& panels;
    LogLines& log;
    MonitorCycle& cycle;
    WindowShell& window;
    std::function<void()> beforeResume = {};
    SiteListFollower* follower = nullptr;  // told of the list, to follow its changes on disk
};
SiteListLoad switchSiteList(const SiteListSwitchDeps& d, const std::string& path);

// The Data menu's New..., Edit... and Monitor... commands.
class SiteListCommands {
public:
    static constexpr const char* EditTitle = "Edit a DAT file";
    static constexpr const char* MonitorTitle = "Monitor Sites in DAT file";

    explicit SiteListCommands(SiteListCommandDeps deps);

    void newList();
    void editList();
    void monitorList();

private:
    bool chooseDatFile(const char* title);
    void edit(const std::string& path);

    SiteListCommandDeps d_;
};

}  // namespace quorlan
