#pragma once

#include <functional>
#include <string>

#include "app/Clock.h"
#include "settings/ProgramSettings.h"
#include "state/WindowTimers.h"
#include "net/NetworkServices.h"
#include "state/ProgramState.h"
#include "app/WallClock.h"
#include "net/EchoService.h"
#include "state/WindowOps.h"
#include "sites/SiteGrid.h"
#include "sites/SiteListLoader.h"

namespace quorlan {

struct StartupDeps {
    ProgramState& state;
    SiteGrid& grid;
    WindowTimers& timers;
    StatusPanels& panels;
    WindowShell& window;
    SetupControls& setup;
    NetworkServices& net;
    const EchoService& echo;
    std::string currentFolder;  // the process's current folder at start-up
    const WallClock* wallClock = nullptr;  // the machine's clock when null
    // Starts the monitor cycle where start-up enables siteTimer, so that the cycle arms it
    // (a site delay it cannot count follows at once); siteTimer is simply enabled when empty.
    std::function<void()> startCycle = {};
    // The settings file as read before start-up; start-up reads it itself when null.
    const SettingsRead* settings = nullptr;
    // quorlan-monitor: a settings file it cannot read stops it rather than leaving the
    // defaults in use, and a seed key outside the Setup page's range is told of.
    bool server = false;
};

// packetTimer and siteTimer take the settings' delays.
void applyTimerIntervals(const MonitorSettings& settings, WindowTimers& timers);

// What start-up found that stops the monitor from doing its work; each was also told
// through the window's messages.
struct StartupReport {
    std::string settingsProblem;  // trov.ini exists but could not be read
    bool networkFailed = false;   // network start-up refused: nothing else was done
    SiteListLoad siteList;
    bool echoUnavailable = false;  // no echo socket can be opened
};

// Brings the program up (start) and down (close) through the window operations.
// It owns the status bar clock, which is clockTimer's handler from construction on; the
// timers must outlive it.
class Startup {
public:
    explicit Startup(StartupDeps deps);

    StartupReport start();
    // Releases the reply buffers and the Winsock record. Cancel every echo exchange that
    // writes into a reply buffer before calling it. Only the first call does anything.
    void close();

    Clock& clock() { return clock_; }

private:
    void identifyHost();
    void tellSettingsProblem(const std::string& problem);
    void tellSettingsNotes(const ProgramSettings& settings);
    void tellWhatIsMissing(const SiteListLoad& siteList);

    StartupDeps d_;
    SystemWallClock systemClock_;
    Clock clock_;
    bool closed_ = false;
};

}  // namespace quorlan
