#include "monitor/MonitorLanes.h"

#include <algorithm>
#include <limits>

namespace quorlan {

namespace {

// As in the cycle: an interval that a timer cannot count (0, or from a negative setting)
// means the next step comes at once, on the next turn of the loop.
constexpr int MaxStepsPerWake = 32;

bool followsAtOnce(std::uint32_t ms) {
    return ms == 0 || ms > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
}

}  // namespace

std::string lanesPanelText(int visiting, const char* idleText) {
    if (visiting == 0) return idleText;
    return "Pinging: " + std::to_string(visiting) + (visiting == 1 ? " site" : " sites");
}

struct MonitorLanes::Lane {
    std::unique_ptr<EchoProbe> probe;
    std::uint32_t index = 0;       // its place in lanes_
    std::uint64_t waitTicket = 0;  // its wait in the queue; 0 while it waits for nothing
    Step step = nullptr;           // what comes when the wait ends
    int row = 0;  // 0 while between visits
    std::int32_t packetCount = 0;
};

MonitorLanes::MonitorLanes(Deps deps, Hooks hooks)
    : d_(deps), hooks_(std::move(hooks)), pacer_(deps.loop), wake_(deps.loop.createTimer()) {
    wake_->setOnTimer([this] { onWake(); });
}

MonitorLanes::~MonitorLanes() {
    ++generation_;
    for (auto& lane : lanes_) lane->probe->cancel();
}

void MonitorLanes::start(int count, bool firstAtOnce) {
    stop();
    const int rows = d_.grid.rowCount() - 1;
    const int lanes = std::max(1, std::min(count, rows));
    busyRows_.assign(static_cast<std::size_t>(std::max(rows + 1, 1)), false);
    // Read at each start: a Setup apply restarts the lanes.
    const auto rate = static_cast<std::uint32_t>(std::max<std::int32_t>(1, d_.state.settings.echoesPerSecond));
    pacer_.setRate(rate);
    d_.probe.expectRate(pacer_.rate());
    for (int i = 0; i < lanes; ++i) {
        auto lane = std::make_unique<Lane>();
        lane->probe = d_.probe.sibling();
        lane->index = static_cast<std::uint32_t>(i);
        lanes_.push_back(std::move(lane));
    }
    const std::uint32_t first = firstAtOnce ? 0 : d_.timers.siteTimer->interval();
    for (auto& lane : lanes_) wait(*lane, first, &MonitorLanes::takeRow);
}

void MonitorLanes::stop() {
    ++generation_;
    pacer_.clear();
    for (auto& lane : lanes_) lane->probe->cancel();
    waits_ = DeadlineQueue{};
    wake_->setEnabled(false);
    wakeArmedFor_.reset();
    // A stop may come from inside a lane's own callback (a beep that lets a restart in):
    // the lanes are freed on a later turn, when nothing of theirs is on the stack.
    if (!lanes_.empty()) {
        auto old = std::make_shared<std::vector<std::unique_ptr<Lane>>>(std::move(lanes_));
        d_.loop.post([old] {});
    }
    lanes_.clear();
    visiting_ = 0;
    shown_.clear();
}

void MonitorLanes::wait(Lane& lane, std::uint32_t intervalMs, Step step) {
    lane.waitTicket = 0;
    if (followsAtOnce(intervalMs)) {
        const std::uint64_t gen = generation_;
        std::weak_ptr<MonitorLanes*> alive = self_;
        Lane* l = &lane;
        d_.loop.post([alive, gen, l, step] {
            auto p = alive.lock();
            if (!p || (*p)->generation_ != gen) return;
            ((*p)->*step)(*l);
        });
        return;
    }
    lane.step = step;
    lane.waitTicket = nextWaitTicket_++;
    waits_.push({d_.loop.now() + std::chrono::milliseconds(intervalMs), lane.waitTicket, lane.index});
    armWake();
}

void MonitorLanes::onWake() {
    wake_->setEnabled(false);
    wakeArmedFor_.reset();
    const std::uint64_t gen = generation_;
    const auto isLive = [this](const DeadlineQueue::Entry& e) {
        return e.key < lanes_.size() && lanes_[e.key]->waitTicket == e.ticket;
    };
    const auto now = d_.loop.now();
    // One at a time: a step may stop every lane, or start waits of its own. A bounded
    // number each turn, as separate timers gave the loop a turn between them: the rest
    // follow on the next turn, so that a thousand lanes ending their waits together
    // never hold the window.
    for (int steps = 0; generation_ == gen; ++steps) {
        if (steps == MaxStepsPerWake) {
            std::weak_ptr<MonitorLanes*> alive = self_;
            d_.loop.post([alive, gen] {
                auto p = alive.lock();
                if (p && (*p)->generation_ == gen) (*p)->onWake();
            });
            return;
        }
        const auto due = waits_.popDue(now, isLive);
        if (!due) break;
        Lane& lane = *lanes_[due->key];
        lane.waitTicket = 0;
        (this->*lane.step)(lane);
    }
    if (generation_ == gen) armWake();
}

// The one timer comes at the earliest wait's end; a later one is armed anew when it fires.
void MonitorLanes::armWake() {
    const auto next = waits_.earliest([this](const DeadlineQueue::Entry& e) {
        return e.key < lanes_.size() && lanes_[e.key]->waitTicket == e.ticket;
    });
    if (!next) return;
    if (wakeArmedFor_ && *wakeArmedFor_ <= next->deadline) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next->deadline - d_.loop.now()).count();
    const auto ms = static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 1, 0x7fffffff));
    wake_->setEnabled(false);
    wake_->setInterval(ms);
    wake_->setEnabled(true);
    wakeArmedFor_ = d_.loop.now() + std::chrono::milliseconds(ms);
}

void MonitorLanes::stayIdle() {
    stop();
    d_.panels.setPanelText(1, hooks_.idleText());
}

int MonitorLanes::nextFreeRow() {
    const int rows = d_.grid.rowCount() - 1;
    if (busyRows_.size() < static_cast<std::size_t>(rows + 1)) busyRows_.resize(static_cast<std::size_t>(rows + 1));
    for (int tries = 0; tries < rows; ++tries) {
        std::int64_t row = static_cast<std::int64_t>(d_.state.currentRow) + 1;
        // Row 0 is the header; never probe it or anything above it.
        if (row > rows || row < 1) row = 1;
        d_.state.currentRow = static_cast<std::int32_t>(row);
        if (!busyRows_[static_cast<std::size_t>(row)] && (!hooks_.wanted || hooks_.wanted(static_cast<int>(row))))
            return static_cast<int>(row);
    }
    return 0;
}

void MonitorLanes::takeRow(Lane& lane) {
    if (!hooks_.canVisit()) {
        stayIdle();
        return;
    }
    const int row = nextFreeRow();
    // Every row has a lane, or none is wanted: this one rests until the next restart.
    if (row == 0) return;
    lane.row = row;
    lane.packetCount = 0;
    busyRows_[static_cast<std::size_t>(row)] = true;
    ++visiting_;
    if (hooks_.visitBegan) hooks_.visitBegan(row);
    const std::uint64_t gen = generation_;
    showCount();
    if (generation_ != gen) return;
    wait(lane, d_.timers.packetTimer->interval(), &MonitorLanes::packet);
}

void MonitorLanes::packet(Lane& lane) {
    if (!hooks_.canVisit() || lane.row >= d_.grid.rowCount()) {
        stayIdle();
        return;
    }
    probe(lane, /*secondTry=*/false);
}

void MonitorLanes::probe(Lane& lane, bool secondTry) {
    const std::uint64_t gen = generation_;
    std::weak_ptr<MonitorLanes*> alive = self_;
    Lane* l = &lane;
    pacer_.request([this, alive, gen, l, secondTry] {
        if (generation_ != gen) return;
        // The address is read from the grid anew for each try.
        SiteKey site{d_.grid.cell(SiteGrid::Address, l->row), d_.grid.cell(SiteGrid::Location, l->row)};
        const std::string address = site.address;
        const std::int16_t timeout = settingsFor(d_.rules, d_.state.settings, site.address, site.location).pingTimeout;
        l->probe->PingSite(address, timeout, [alive, gen, l, secondTry, site = std::move(site)](const ProbeResult& r) {
            auto p = alive.lock();
            if (!p) return;
            MonitorLanes& lanes = **p;
            if (lanes.generation_ != gen) return;
            lanes.hooks_.sample(site, r);
            if (lanes.generation_ != gen) return;
            if (!r.valid && !secondTry)
                lanes.probe(*l, true);
            else
                lanes.finishPacket(*l, r.valid);
        });
    });
}

void MonitorLanes::finishPacket(Lane& lane, bool succeeded) {
    const std::uint64_t gen = generation_;
    hooks_.record(lane.row, succeeded, lane.packetCount == 0);
    if (generation_ != gen) return;
    ++lane.packetCount;
    // Read at each use: the Setup page may have changed it since the visit began.
    const SiteSettings settings = settingsFor(d_.rules, d_.state.settings, d_.grid.cell(SiteGrid::Address, lane.row),
                                              d_.grid.cell(SiteGrid::Location, lane.row));
    if (lane.packetCount < settings.packetsPerSite)
        wait(lane, d_.timers.packetTimer->interval(), &MonitorLanes::packet);
    else
        endVisit(lane);
}

void MonitorLanes::endVisit(Lane& lane) {
    const int row = lane.row;
    busyRows_[static_cast<std::size_t>(row)] = false;
    lane.row = 0;
    --visiting_;
    const std::uint64_t gen = generation_;
    showCount();
    if (generation_ != gen) return;
    if (hooks_.visitEnded) hooks_.visitEnded(row);
    if (generation_ != gen) return;
    wait(lane, d_.timers.siteTimer->interval(), &MonitorLanes::takeRow);
}

void MonitorLanes::showCount() {
    std::string text = lanesPanelText(visiting_, hooks_.idleText());
    if (text == shown_) return;
    shown_ = text;
    d_.panels.setPanelText(1, shown_);
}

}  // namespace quorlan
