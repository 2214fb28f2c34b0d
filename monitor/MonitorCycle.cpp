#include "monitor/MonitorCycle.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace quorlan {

namespace {

// Under the old timer an interval of 0 never fired and a negative setting became a
// 49-day interval: either way the monitor stopped for good. Both mean "at once" here.
bool followsAtOnce(const Timer& timer) {
    return timer.interval() == 0 ||
           timer.interval() > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
}

}  // namespace

struct MonitorCycle::Impl {
    explicit Impl(MonitorDeps deps)
        : d(deps),
          events(deps.events ? *deps.events : ownEvents),
          recorder({d.state, d.grid, d.log, d.window, events, [this] { return nowStamp(); }, d.rules}),
          lanes({d.state, d.grid, d.timers, d.panels, d.probe, d.loop, d.rules},
                {[this](int row, bool succeeded, bool firstOfVisit) { recorder.record(row, succeeded, firstOfVisit); },
                 [this](const SiteKey& site, const ProbeResult& r) { sampled(site, r); },
                 [this] { return canVisit(); }, [this] { return idleText(); },
                 [this](int row) { visitEnded(row); }, [this](int row) { visitBegan(row); },
                 [this](int row) { return wanted(row); }}) {}

    MonitorDeps d;
    MonitorEventStream ownEvents;
    MonitorEventStream& events;
    SiteRecorder recorder;
    // Visits beside each other when Sites at Once is above 1; the timers then stay off.
    MonitorLanes lanes;
    PassTracker pass;
    // Every restart, advance and shutdown starts a new generation; a callback of an older
    // one returns without touching anything.
    std::uint64_t generation = 0;
    bool closed = false;
    bool stopped = true;  // by the caller, as stopped() tells
    bool firstVisitAtOnce = false;
    // Once set, only the sites the rule has yet to decide are visited, and allDecided is
    // told once none is left.
    bool deciding = false;
    std::function<void()> allDecided;
    // Lets deferred calls outlive the cycle safely.
    std::shared_ptr<Impl*> self = std::make_shared<Impl*>(this);

    Timer& siteTimer() { return *d.timers.siteTimer; }
    Timer& packetTimer() { return *d.timers.packetTimer; }

    void abandonInFlight() {
        ++generation;
        d.probe.cancel();
    }

    // Enables `timer`; where its interval cannot fire (0 or from a negative setting) the
    // step it stands for runs on the next turn of the loop instead, never nested here.
    void arm(Timer& timer, void (Impl::*step)()) {
        timer.setEnabled(true);
        if (!followsAtOnce(timer)) return;
        std::weak_ptr<Impl*> alive = self;
        const std::uint64_t gen = generation;
        Timer* armed = &timer;
        d.loop.post([alive, gen, armed, step] {
            auto p = alive.lock();
            if (!p) return;
            Impl& impl = **p;
            if (impl.closed || impl.generation != gen || !armed->enabled()) return;
            (impl.*step)();
        });
    }

    // With no site row or no echo socket there is nothing to learn: every probe would
    // record an outage that nobody has seen. The cycle waits, both timers off, for the
    // next restart (a load, a Setup apply), which tries again.
    bool canVisit() const { return d.grid.rowCount() > 1 && d.probe.canSend(); }

    const char* idleText() const { return d.probe.canSend() ? fixed::Idle : fixed::NoPermissionToPing; }

    void stayIdle() {
        siteTimer().setEnabled(false);
        packetTimer().setEnabled(false);
        d.panels.setPanelText(1, idleText());
    }

    void advance() {
        // An advance starts a fresh visit: nothing of an older packet may still record.
        abandonInFlight();
        if (inOwnVisit && d.addresses) d.addresses->visitEnded(ownVisit);
        inOwnVisit = false;
        if (!canVisit()) {
            stayIdle();
            return;
        }
        if (!takeNextWantedRow()) {
            stayIdle();
            return;
        }
        d.state.packetCount = 0;
        visitBegan(d.state.currentRow);
        siteTimer().setEnabled(false);
        arm(packetTimer(), &Impl::packet);
    }

    // Moves the cursor to the next row to visit; false when no row is wanted.
    bool takeNextWantedRow() {
        const int rows = d.grid.rowCount() - 1;
        for (int tries = 0; tries < rows; ++tries) {
            std::int64_t row = static_cast<std::int64_t>(d.state.currentRow) + 1;
            // Row 0 is the header; never probe it or anything above it.
            if (row > rows || row < 1) row = 1;
            d.state.currentRow = static_cast<std::int32_t>(row);
            if (wanted(static_cast<int>(row))) return true;
        }
        return false;
    }

    SiteKey siteAt(int row) const {
        return {d.grid.cell(SiteGrid::Address, row), d.grid.cell(SiteGrid::Location, row)};
    }

    bool wanted(int row) const { return !deciding || recorder.undecided(siteAt(row)); }

    bool anyUndecided() const {
        for (int row = 1; row < d.grid.rowCount(); ++row)
            if (recorder.undecided(siteAt(row))) return true;
        return false;
    }

    // Told on a turn of its own, once the last visit of an undecided site has ended.
    void checkAllDecided() {
        if (!allDecided || lanes.inFlight() > 0 || anyUndecided()) return;
        d.loop.post(std::exchange(allDecided, nullptr));
    }

    void packet() {
        packetTimer().setEnabled(false);
        if (!canVisit() || d.state.currentRow >= d.grid.rowCount()) {
            stayIdle();
            return;
        }
        const std::uint64_t gen = generation;
        const int row = d.state.currentRow;
        d.panels.setPanelText(1, "Pinging: " + d.grid.cell(SiteGrid::Location, row) + " => " +
                                     std::to_string(d.state.packetCount + 1));
        // The window operations may let a restart in; it then owns the cycle.
        if (generation != gen) return;
        probe(/*secondTry=*/false);
    }

    void probe(bool secondTry) {
        std::weak_ptr<Impl*> alive = self;
        const std::uint64_t gen = generation;
        // The address is read from the grid anew for each try.
        SiteKey site{d.grid.cell(SiteGrid::Address, d.state.currentRow),
                     d.grid.cell(SiteGrid::Location, d.state.currentRow)};
        const std::string address = site.address;
        const std::int16_t timeout = settingsFor(d.rules, d.state.settings, site.address, site.location).pingTimeout;
        d.probe.PingSite(address, timeout, [alive, gen, secondTry, site = std::move(site)](const ProbeResult& r) {
            auto p = alive.lock();
            if (!p) return;
            Impl& impl = **p;
            if (impl.closed || impl.generation != gen) return;
            impl.sampled(site, r);
            if (impl.closed || impl.generation != gen) return;
            if (!r.valid && !secondTry)
                impl.probe(true);
            else
                impl.finishPacket(r.valid);
        });
    }

    void sampled(const SiteKey& site, const ProbeResult& r) {
        const ProbeSample sample = sampleOf(site, r);
        recorder.sample(sample);
        events.publish(sample);
    }

    EventTime nowStamp() const { return {d.loop.now(), events.wallNow()}; }

    ProbeSample sampleOf(const SiteKey& site, const ProbeResult& r) const {
        ProbeSample s;
        s.site = site;
        s.at = nowStamp();
        s.outcome = r.echo.outcome;
        s.valid = r.valid;
        s.timeoutMs = r.timeoutMs;
        s.detail = r.echo.detail;
        s.sentTo = r.sentTo;
        s.unresolved = r.unresolved;
        s.staleNote = r.staleNote;
        if (r.echo.outcome == EchoOutcome::Reply) {
            s.roundTripUs = r.echo.reply.roundTripUs;
            s.ttl = r.echo.reply.ttl;
            s.dataSize = r.echo.reply.dataSize;
        } else if (r.echo.outcome == EchoOutcome::IcmpError) {
            s.icmpType = r.echo.icmpType;
            s.icmpCode = r.echo.icmpCode;
            s.reporter = r.echo.reporter;
            s.reporterAddress = r.echo.reporterAddress;
        } else if (r.echo.outcome == EchoOutcome::SendError) {
            s.errorNumber = r.echo.errorNumber;
        }
        return s;
    }

    int packetsAt(int row) const {
        return settingsFor(d.rules, d.state.settings, d.grid.cell(SiteGrid::Address, row),
                           d.grid.cell(SiteGrid::Location, row))
            .packetsPerSite;
    }

    void finishPacket(bool succeeded) {
        const std::uint64_t gen = generation;
        recorder.record(d.state.currentRow, succeeded, d.state.packetCount == 0);
        if (generation != gen) return;
        ++d.state.packetCount;
        // Read at each use: the Setup page may have changed it since the visit began.
        if (d.state.packetCount < packetsAt(d.state.currentRow)) {
            arm(packetTimer(), &Impl::packet);
        } else {
            d.panels.setPanelText(1, idleText());
            if (generation != gen) return;
            visitEnded(d.state.currentRow);
            if (generation != gen) return;
            arm(siteTimer(), &Impl::advance);
        }
    }

    // The name of the visit the cycle's own timers are making, told to the address book
    // when it begins and when it ends, or when an advance abandons it.
    std::string ownVisit;
    bool inOwnVisit = false;

    void visitBegan(int row) {
        if (!d.addresses) return;
        const std::string& address = d.grid.cell(SiteGrid::Address, row);
        d.addresses->visitBegins(address);
        if (!lanes.running()) {
            ownVisit = address;
            inOwnVisit = true;
        }
    }

    void visitEnded(int row) {
        if (d.addresses) d.addresses->visitEnded(d.grid.cell(SiteGrid::Address, row));
        if (!lanes.running()) inOwnVisit = false;
        if (const auto done = pass.visitEnded(row, nowStamp())) events.publish(*done);
        checkAllDecided();
    }

    void stop() {
        siteTimer().setEnabled(false);
        packetTimer().setEnabled(false);
        abandonInFlight();
        lanes.stop();
    }

    int sitesAtOnce() const {
        return std::clamp<int>(d.state.settings.sitesAtOnce, 1, MaxSitesAtOnce);
    }

    void resume() {
        if (closed) return;
        stop();
        // Said at once, not only at the first visit, for as long as it lasts.
        if (!d.probe.canSend()) d.panels.setPanelText(1, fixed::NoPermissionToPing);
        recorder.keepOnlyGridSites();
        if (d.addresses) d.addresses->load(sitesOf(d.grid));
        pass.begin(d.loop.now(), d.grid.rowCount() - 1);
        if (sitesAtOnce() > 1) {
            lanes.start(sitesAtOnce(), firstVisitAtOnce);
        } else if (firstVisitAtOnce) {
            siteTimer().setEnabled(false);
            const std::uint64_t gen = generation;
            std::weak_ptr<Impl*> alive = self;
            d.loop.post([alive, gen] {
                auto p = alive.lock();
                if (p && !(*p)->closed && (*p)->generation == gen) (*p)->advance();
            });
        } else {
            arm(siteTimer(), &Impl::advance);
        }
    }

    void shutdown() {
        stop();
        closed = true;
        siteTimer().setOnTimer(nullptr);
        packetTimer().setOnTimer(nullptr);
    }
};

MonitorCycle::MonitorCycle(MonitorDeps deps) : impl_(std::make_unique<Impl>(deps)) {
    Impl* impl = impl_.get();
    impl->siteTimer().setOnTimer([impl] {
        if (!impl->closed) impl->advance();
    });
    impl->packetTimer().setOnTimer([impl] {
        if (!impl->closed) impl->packet();
    });
}

MonitorCycle::~MonitorCycle() { impl_->shutdown(); }

void MonitorCycle::nextSite() {
    if (!impl_->closed) impl_->advance();
}

void MonitorCycle::sendPacket() {
    if (!impl_->closed) impl_->packet();
}

void MonitorCycle::stop() {
    impl_->stopped = true;
    impl_->stop();
}

void MonitorCycle::resume() {
    impl_->stopped = false;
    impl_->resume();
}

bool MonitorCycle::stopped() const { return impl_->stopped || impl_->closed; }

void MonitorCycle::shutdown() { impl_->shutdown(); }

MonitorEventStream& MonitorCycle::events() { return impl_->events; }

void MonitorCycle::setFirstVisitAtOnce(bool atOnce) { impl_->firstVisitAtOnce = atOnce; }

void MonitorCycle::decideUndecided(std::function<void()> allDecided) {
    impl_->deciding = true;
    impl_->allDecided = std::move(allDecided);
    impl_->checkAllDecided();
}

bool MonitorCycle::undecided(const SiteKey& site) const { return impl_->recorder.undecided(site); }

void MonitorCycle::takeKeptStates(const std::map<SiteKey, KeptSiteState>& kept) {
    impl_->recorder.takeKeptStates(kept);
}

EchoPacer& MonitorCycle::pacer() { return impl_->lanes.pacer(); }

std::string MonitorCycle::degradedReason(const SiteKey& site) const { return impl_->recorder.degradedReason(site); }

}  // namespace quorlan
