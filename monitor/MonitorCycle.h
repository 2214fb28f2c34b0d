#pragma once

#include <functional>
#include <map>

#include "state/WindowTimers.h"
#include "state/ProgramState.h"
#include "monitor/EchoProbe.h"
#include "monitor/MonitorLanes.h"
#include "monitor/MonitorEvents.h"
#include "monitor/PassTracker.h"
#include "monitor/SiteAddressBook.h"
#include "monitor/SiteRecorder.h"
#include "platform/EventLoop.h"
#include "state/WindowOps.h"
#include "sites/SiteGrid.h"

namespace quorlan {

struct MonitorDeps {
    ProgramState& state;
    SiteGrid& grid;
    WindowTimers& timers;  // siteTimer and packetTimer; the cycle sets their handlers
    StatusPanels& panels;
    LogLines& log;
    WindowShell& window;  // the beep
    EchoProbe& probe;
    EventLoop& loop;
    // Where samples and state changes go; the cycle keeps a stream of its own when null.
    MonitorEventStream* events = nullptr;
    // The names' addresses, shared with the probe; names fail every visit without it.
    SiteAddressBook* addresses = nullptr;
    // Each site's settings where they differ from trov.ini's; trov.ini's for all when null.
    const SiteRules* rules = nullptr;
};

// The most visits a restart starts beside each other (the Setup page's range).
inline constexpr int MaxSitesAtOnce = 1024;

// The timer-driven visit of every site row. nextSite advances, sendPacket makes one
// packet. stop() and resume() are what the Setup page and Data > Monitor... call.
class MonitorCycle {
public:
    explicit MonitorCycle(MonitorDeps deps);
    ~MonitorCycle();

    void nextSite();
    void sendPacket();

    // Disables siteTimer and packetTimer; a packet in flight is abandoned and records nothing.
    void stop();
    // Enables siteTimer alone, with the intervals the timers hold. With no site row or no
    // echo socket the first advance leaves both timers off until the next resume. With
    // Sites at Once above 1 it starts that many lanes instead, and both timers stay off.
    void resume();
    // Whether stop() came after the last resume(), or resume() never came: a refused
    // Setup value, a failed start-up. A cycle idle for want of rows is not stopped.
    bool stopped() const;
    // Cancels any exchange in flight; used when the window closes.
    void shutdown();

    // A sample after every echo, a state change right after its log line, and a pass
    // complete once every site row has had a finished visit since the last restart or pass.
    MonitorEventStream& events();
    // Why the site counts as degraded now (loss or round trip over its warning while it is
    // Up); "" when it does not.
    std::string degradedReason(const SiteKey& site) const;
    // From the next resume on, the first visit comes at once rather than after the
    // inter-site delay: a single run (--once) has nothing to wait for.
    void setFirstVisitAtOnce(bool atOnce);
    // From now on only the sites the rule has yet to decide (see SiteRecorder::undecided)
    // are visited, each as often as its rule needs; `allDecided` is told, on a turn of its
    // own, once none is left and no visit is under way (at once when none is now). For a
    // run that must end with every site Up or DOWN.
    void decideUndecided(std::function<void()> allDecided);
    bool undecided(const SiteKey& site) const;
    // What the history kept of the sites from before this start (see SiteRecorder).
    void takeKeptStates(const std::map<SiteKey, KeptSiteState>& kept);
    // The pacer of the monitor's echoes at EchoesPerSecond, which traces share.
    EchoPacer& pacer();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorlan
