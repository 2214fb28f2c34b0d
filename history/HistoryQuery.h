#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "history/Downsample.h"
#include "history/HistoryStore.h"
#include "history/SiteStatistics.h"
#include "history/SpanFigures.h"
#include "history/TraceTable.h"

namespace quorlan {

// What the History page reads: statistics on the window's thread, what is stored of a span
// answered later.
class HistoryQuery {
public:
    virtual ~HistoryQuery() = default;

    // Changes whenever statistics() may return something new; the page polls it, so a
    // burst of samples costs one refresh.
    virtual std::uint64_t version() const = 0;
    virtual std::vector<SiteFigures> statistics() const = 0;

    // One site's span downsampled to `columns` with its DOWN periods, answered on the
    // loop on a later turn; the reading happens elsewhere, so the window never waits.
    using PlotReady = std::function<void(PreparedPlot)>;
    virtual void requestPlot(const SiteKey& site, std::int64_t fromMs, std::int64_t toMs, int columns,
                             PlotReady done) = 0;

    // The figures of each of `sites` over [fromMs, toMs) from what is stored, in the same
    // order, answered as a plot is.
    using SpanFiguresReady = std::function<void(std::vector<SpanFigures>)>;
    virtual void requestSpanFigures(std::vector<SiteKey> sites, std::int64_t fromMs, std::int64_t toMs,
                                    SpanFiguresReady done) = 0;

    // One site's traces of outages that began in [fromMs, toMs), oldest first, answered as
    // a plot is. A history that keeps no traces never answers.
    using TracesReady = std::function<void(std::vector<StoredTrace>)>;
    virtual void requestTraces(const SiteKey& /*site*/, std::int64_t /*fromMs*/, std::int64_t /*toMs*/,
                               TracesReady /*done*/) {}
    // The site's latest usual path, none when none is known, answered as a plot is. A
    // history that keeps no paths never answers.
    using UsualPathReady = std::function<void(std::optional<StoredUsualPath>)>;
    virtual void requestUsualPath(const SiteKey& site, UsualPathReady done) {
        (void)site;
        (void)done;
    }
    // What the file holds (its size, the cap, each tier's oldest time) and the address the
    // site's latest echo went to, answered as a plot is. A history without a file answers
    // nothing.
    virtual void requestExtent(std::function<void(HistoryExtent)> done) { (void)done; }
    virtual void requestAddressInUse(const SiteKey& site, std::function<void(std::optional<IpAddress>)> done) {
        (void)site;
        (void)done;
    }
};

}  // namespace quorlan
