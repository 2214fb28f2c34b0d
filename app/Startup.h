#pragma once

#include <string>

#include "app/FormTimers.h"
#include "app/NetworkServices.h"
#include "app/ProgramState.h"
#include "platform/EchoService.h"
#include "platform/WindowOps.h"
#include "sites/SiteGrid.h"

namespace quorlan {

struct StartupDeps {
    ProgramState& state;
    SiteGrid& grid;
    FormTimers& timers;
    StatusPanels& panels;
    WindowShell& window;
    SetupControls& setup;
    NetworkServices& net;
    const EchoService& echo;
    std::string currentFolder;  // the process's current folder at start-up
};

// Brings the program up (FormCreate) and down (FormClose) through the window operations.
class Startup {
public:
    explicit Startup(StartupDeps deps);

    void FormCreate();
    void FormClose();

private:
    StartupDeps d_;
};

}  // namespace quorlan
