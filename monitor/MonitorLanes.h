#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/EchoPacer.h"
#include "net/DeadlineQueue.h"
#include "monitor/EchoProbe.h"
#include "rules/SiteRules.h"
#include "monitor/MonitorEvents.h"
#include "platform/EventLoop.h"
#include "state/WindowOps.h"
#include "sites/SiteGrid.h"
#include "state/ProgramState.h"
#include "state/WindowTimers.h"

namespace quorlan {

// Several visits at once. Each lane makes the one-site visit of the monitor cycle
// (PacketsPerSite packets, the inter-packet delay before each, a second try for a
// packet that failed, the same recording), waits the inter-site delay, then takes the
// next row from the shared cursor (ProgramState::currentRow), passing over rows another
// lane is visiting. Echo requests of all lanes go through one pacer, at the rate of
// [Ping] EchoesPerSecond.
class MonitorLanes {
public:
    // What the cycle lends: the same recording and idle rules as its own visits.
    struct Hooks {
        // Cells, log line, event, beep; firstOfVisit for a visit's first packet.
        std::function<void(int row, bool succeeded, bool firstOfVisit)> record;
        std::function<void(const SiteKey&, const ProbeResult&)> sample;
        std::function<bool()> canVisit;
        std::function<const char*()> idleText;
        std::function<void(int row)> visitEnded;  // a row's last packet is recorded
        std::function<void(int row)> visitBegan = {};  // a lane took the row
        std::function<bool(int row)> wanted = {};       // a row to visit now; every row when empty
    };
    struct Deps {
        ProgramState& state;
        SiteGrid& grid;
        const WindowTimers& timers;  // the intervals, read at each use; never enabled here
        StatusPanels& panels;
        const EchoProbe& probe;      // lanes probe through siblings of it
        EventLoop& loop;
        const SiteRules* rules = nullptr;  // each site's timeout and packets; trov.ini's when null
    };

    MonitorLanes(Deps deps, Hooks hooks);
    ~MonitorLanes();

    // Ends any lanes, then starts min(count, site rows) of them, each waiting the
    // inter-site delay before its first row, or none with `firstAtOnce`.
    void start(int count, bool firstAtOnce = false);
    // Ends every lane: nothing in flight records, nothing armed fires.
    void stop();
    bool running() const { return !lanes_.empty(); }
    // Rows being visited now.
    int inFlight() const { return visiting_; }
    // The pacer of every lane's echoes, which others (traces) share.
    EchoPacer& pacer() { return pacer_; }

private:
    struct Lane;

    using Step = void (MonitorLanes::*)(Lane&);
    void wait(Lane& lane, std::uint32_t intervalMs, Step step);
    void onWake();
    void armWake();
    void takeRow(Lane& lane);
    void packet(Lane& lane);
    void probe(Lane& lane, bool secondTry);
    void finishPacket(Lane& lane, bool succeeded);
    void endVisit(Lane& lane);
    void stayIdle();
    int nextFreeRow();
    void showCount();

    Deps d_;
    Hooks hooks_;
    EchoPacer pacer_;
    // Every lane's wait in one queue under one timer, so that a thousand waiting lanes
    // cost one wake-up, not a thousand.
    std::unique_ptr<Timer> wake_;
    DeadlineQueue waits_;
    std::uint64_t nextWaitTicket_ = 1;
    std::optional<std::chrono::nanoseconds> wakeArmedFor_;
    std::vector<std::unique_ptr<Lane>> lanes_;
    std::vector<bool> busyRows_;
    int visiting_ = 0;
    std::string shown_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<MonitorLanes*> self_ = std::make_shared<MonitorLanes*>(this);
};

// Panel 1 while lanes run: how many sites are being visited.
std::string lanesPanelText(int visiting, const char* idleText);

}  // namespace quorlan
