#pragma once

#include <functional>
#include <string>
#include <vector>

#include "state/WindowTimers.h"
#include "state/ProgramState.h"
#include "monitor/EchoProbe.h"
#include "monitor/MonitorCycle.h"
#include "rules/SiteRules.h"
#include "sites/SiteGrid.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/ScriptedEchoService.h"
#include "tests/support/SimEventLoop.h"

namespace quorlan::test {

// A window shell whose beep can run a handler, as a nested message loop could.
struct HookedShell : FakeWindowShell {
    void beep() override {
        FakeWindowShell::beep();
        if (onBeep) onBeep();
    }
    std::function<void()> onBeep;
};

struct SiteRow {
    std::string address;
    std::string location;
    std::vector<EchoStep> script = {};
    std::string status = {};
    std::string since = {};
};

// The monitor cycle on simulated time with plain-data stand-ins for the window.
struct MonitorRig {
    SimEventLoop loop;
    ScriptedEchoService echo{loop};
    ProgramState state;
    SiteGrid grid;
    WindowTimers timers{loop};
    FakeStatusPanels panels;
    FakeLogLines log;
    HookedShell window;
    EchoProbe probe{echo, state};
    // Wall time moves with the simulated clock from a fixed start.
    static constexpr std::int64_t WallStartSeconds = 1'700'000'000;
    MonitorEventStream events{[this] {
        return WallTime{std::chrono::seconds(WallStartSeconds)} +
               std::chrono::duration_cast<WallTime::duration>(std::chrono::milliseconds(loop.elapsedMs()));
    }};
    // Without rules put in force every site has trov.ini's settings, as without a rules file.
    SiteRules rules{state.settings};
    MonitorCycle cycle{MonitorDeps{state, grid, timers, panels, log, window, probe, loop, &events, nullptr, &rules}};

    // One site after another unless a test asks for lanes: most tests here are about the
    // cycle's own timers.
    MonitorRig() { state.settings.sitesAtOnce = 1; }

    void load(const std::vector<SiteRow>& sites) {
        const char* titles[] = {"IP Address", "Location", "Status", "Since"};
        for (int c = 0; c < SiteGrid::ColumnCount; ++c) grid.setCell(c, 0, titles[c]);
        int row = 1;
        for (const SiteRow& s : sites) {
            grid.setCell(SiteGrid::Address, row, s.address);
            grid.setCell(SiteGrid::Location, row, s.location);
            grid.setStatus(row, statusFromText(s.status));
            grid.setCell(SiteGrid::Since, row, s.since);
            if (!s.script.empty()) echo.script(s.address, s.script);
            ++row;
        }
        grid.setRowCount(row);
        grid.setFixedRows(sites.empty() ? 0 : 1);
    }

    // What start-up and the Setup page do with the settings.
    void applyIntervals() {
        const MonitorSettings& s = state.settings;
        timers.packetTimer->setInterval(static_cast<std::uint32_t>(std::int32_t{s.interPacketDelay}));
        timers.siteTimer->setInterval(
            static_cast<std::uint32_t>(std::int32_t{s.interSiteDelay} * 1000));
    }

    Timer& siteTimer() { return *timers.siteTimer; }
    Timer& packetTimer() { return *timers.packetTimer; }

    std::vector<std::string> panel1() const {
        std::vector<std::string> texts;
        for (const auto& [panel, text] : panels.history)
            if (panel == 1) texts.push_back(text);
        return texts;
    }
    int idles() const {
        int n = 0;
        for (const auto& t : panel1()) n += t == fixed::Idle ? 1 : 0;
        return n;
    }
    // Exactly one of the two timers waits, or neither while one exchange is in flight.
    bool oneChain() {
        const int waiting = (siteTimer().enabled() ? 1 : 0) + (packetTimer().enabled() ? 1 : 0);
        return (waiting == 1 && echo.inFlight() == 0) || (waiting == 0 && echo.inFlight() == 1);
    }
    // Moves simulated time on in 1 ms steps until `visits` visits have ended.
    bool runVisits(int visits, std::int64_t capMs = 600'000) {
        const std::int64_t end = loop.elapsedMs() + capMs;
        while (idles() < visits && loop.elapsedMs() < end) loop.advance(1);
        return idles() >= visits;
    }
};

}  // namespace quorlan::test
