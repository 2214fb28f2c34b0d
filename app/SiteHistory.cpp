#include "app/SiteHistory.h"

#include "history/KeptState.h"

namespace quorlan {

namespace {

WallTime fromWallMs(std::int64_t ms) { return WallTime(std::chrono::milliseconds(ms)); }

}  // namespace

SiteHistory::SiteHistory(SiteHistoryDeps deps) : d_(std::move(deps)), store_(d_.loop, d_.window, d_.settings) {
    d_.events.subscribe(statistics_);
    d_.events.subscribe(store_);
}

SiteHistory::~SiteHistory() { close(); }

void SiteHistory::close() {
    d_.events.unsubscribe(statistics_);
    d_.events.unsubscribe(store_);
    store_.close();
}

void SiteHistory::listLoaded(const SiteGrid& grid) {
    std::vector<SiteKey> sites = sitesOf(grid);
    if (sites == sites_) return;
    sites_ = std::move(sites);
    // A site that stays (an edited list reloaded) keeps its figures; a new one starts from
    // what the store holds of it. Only the answer for the latest list seeds, so that a
    // quick second load does not count samples twice.
    statistics_.setSites(sites_);
    if (!statistics_.awaitingSeed()) return;
    const std::uint64_t load = ++loads_;
    std::weak_ptr<SiteHistory*> alive = alive_;
    store_.queryRecent(kSeedSamplesPerSite, [alive, load](std::vector<ProbeSample> stored) {
        auto self = alive.lock();
        if (self && (*self)->loads_ == load) (*self)->statistics_.seed(stored);
    });
}

std::map<SiteKey, KeptSiteState> SiteHistory::readKeptStates() const {
    return quorlan::readKeptStates(d_.settings.path, sites_);
}

std::string SiteHistory::lastFailure(const SiteKey& site) const {
    const auto figures = statistics_.figures(site, d_.loop.now());
    return figures ? figures->lastFailure : std::string();
}

std::vector<SiteFigures> SiteHistory::statistics() const { return statistics_.snapshot(d_.loop.now()); }

void SiteHistory::requestPlot(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs, int columns,
                              PlotReady done) {
    // The reads go out at once, so they come back in one delivery rather than several.
    struct Pending {
        std::optional<DownsampledSeries> series;
        std::optional<std::vector<DownPeriod>> down;
        std::optional<std::vector<AddressMark>> marks;
        PlotReady done;
        void answerWhenBoth() {
            if (series && down && marks) done(PreparedPlot{std::move(*series), std::move(*down), std::move(*marks)});
        }
    };
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    store_.queryPlotSeries(site, fromMs, toMs, columns, [pending](DownsampledSeries series) {
        pending->series = std::move(series);
        pending->answerWhenBoth();
    });
    // Every change up to the span's end: the last one before it says how the span began.
    store_.queryChanges(site, WallTime{}, fromWallMs(toMs), [pending, fromMs, toMs](std::vector<StoredChange> changes) {
        pending->down = downPeriods(statusTimeline(changes), fromMs, toMs);
        pending->answerWhenBoth();
    });
    store_.queryAddressChanges(site, fromWallMs(fromMs), fromWallMs(toMs), [pending](std::vector<StoredAddressChange> c) {
        std::vector<AddressMark> marks;
        for (const StoredAddressChange& change : c)
            marks.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(change.at.time_since_epoch()).count(),
                             toString(change.newAddress)});
        pending->marks = std::move(marks);
        pending->answerWhenBoth();
    });
}

void SiteHistory::requestExtent(std::function<void(HistoryExtent)> done) { store_.queryExtent(std::move(done)); }

void SiteHistory::requestAddressInUse(const SiteKey& site, std::function<void(std::optional<IpAddress>)> done) {
    store_.queryAddressInUse(site, std::move(done));
}

void SiteHistory::requestSpanFigures(std::vector<SiteKey> sites, std::int64_t fromMs, std::int64_t toMs,
                                     SpanFiguresReady done) {
    store_.querySpanFigures(std::move(sites), fromMs, toMs, std::move(done));
}

void SiteHistory::requestUsualPath(const SiteKey& site, UsualPathReady done) {
    store_.queryUsualPath(site, std::move(done));
}

void SiteHistory::requestTraces(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs, TracesReady done) {
    store_.queryTraces(site, fromWallMs(fromMs), fromWallMs(toMs), std::move(done));
}

}  // namespace quorlan
