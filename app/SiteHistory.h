#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryQuery.h"
#include "history/HistoryStore.h"
#include "history/SiteStatistics.h"
#include "monitor/MonitorEvents.h"
#include "platform/EventLoop.h"
#include "state/WindowOps.h"
#include "sites/SiteGrid.h"

namespace quorlan {

struct SiteHistoryDeps {
    EventLoop& loop;
    WindowShell& window;  // the store's one message when it cannot keep the file
    MonitorEventStream& events;
    HistorySettings settings;
};

// The history of every site: statistics kept from the monitor's events, and the store
// that keeps every echo across runs. What is stored seeds the statistics at start-up.
class SiteHistory : public HistoryQuery {
public:
    explicit SiteHistory(SiteHistoryDeps deps);
    ~SiteHistory() override;

    // The grid holds a new list: the statistics follow its sites, in its order. A site
    // that stays keeps its figures; a new one is seeded from the store. The same sites in
    // the same order change nothing.
    void listLoaded(const SiteGrid& grid);
    // The kept state of the list's sites, as the history file holds it. Read at once, as
    // the site list is, on a connection of its own: the first visits must go on from it.
    std::map<SiteKey, KeptSiteState> readKeptStates() const;
    // Why the site's last echo failed, in words; empty while nothing failed.
    std::string lastFailure(const SiteKey& site) const;
    // Writes what waits and stops the store; for closing.
    void close();

    HistoryStore& store() { return store_; }

    std::uint64_t version() const override { return statistics_.version(); }
    std::vector<SiteFigures> statistics() const override;
    void requestPlot(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs, int columns,
                     PlotReady done) override;
    void requestSpanFigures(std::vector<SiteKey> sites, std::int64_t fromMs, std::int64_t toMs,
                            SpanFiguresReady done) override;
    void requestTraces(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs, TracesReady done) override;
    void requestUsualPath(const SiteKey& site, UsualPathReady done) override;
    void requestExtent(std::function<void(HistoryExtent)> done) override;
    void requestAddressInUse(const SiteKey& site, std::function<void(std::optional<IpAddress>)> done) override;

private:
    SiteHistoryDeps d_;
    SiteStatisticsTable statistics_;
    HistoryStore store_;
    std::vector<SiteKey> sites_;
    std::uint64_t loads_ = 0;
    // Answers of the store that come after this object is gone are dropped.
    std::shared_ptr<SiteHistory*> alive_ = std::make_shared<SiteHistory*>(this);
};

// Loaded at start-up to fill the statistics' windows of 100 echoes.
inline constexpr int kSeedSamplesPerSite = 100;

}  // namespace quorlan
