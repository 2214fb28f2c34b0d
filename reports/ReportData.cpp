#include "reports/ReportData.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "history/OutageLedger.h"
#include "history/SiteStatistics.h"
#include "net/PathTraceText.h"
#include "platform/TextCut.h"

namespace quorlan {

namespace {

std::int64_t msOf(WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

WallTime wallOf(std::int64_t ms) { return WallTime(std::chrono::milliseconds(ms)); }

// The outages of one site that touch the period, with what the history says of each.
std::vector<ReportOutage> outagesOf(HistoryDatabase& db, const SiteKey& site, const ReportRequest& r) {
    // Every change held: the ledger needs the DOWN of an outage that began long before.
    const WallTime from = wallOf(0);
    const WallTime to = wallOf(7'258'118'400'000);  // 2200-01-01
    std::vector<ReportOutage> outages;
    const std::vector<StoredTrace> traces = db.traces(site, wallOf(r.period.fromMs - 400LL * 86'400'000), wallOf(r.period.toMs));
    for (const OutagePeriod& p : outagePeriods(db.changes(site, from, to))) {
        if (!overlaps(p, r.period.fromMs - 86'400'000, r.period.toMs)) continue;
        ReportOutage o;
        o.downMs = p.downMs;
        o.upMs = p.upMs;
        o.firstFailureMs = db.firstFailureBefore(site, p.downMs);
        if (const auto failure = db.lastFailureUpTo(site, p.downMs);
            failure && (!p.previousChangeMs || msOf(failure->at.wall) >= *p.previousChangeMs))
            o.evidence = asUtf8(failureEvidence(*failure));
        for (const StoredTrace& t : traces)
            if (msOf(t.outageStart) == p.downMs && t.status == "DOWN") o.pathVerdict = traceVerdict(t.trace);
        outages.push_back(std::move(o));
    }
    return outages;
}

// The value at `share` of the replies, the hours ordered by their mean round trip.
std::optional<double> weightedQuantile(std::vector<std::pair<double, std::int64_t>> means, double share) {
    std::int64_t total = 0;
    for (const auto& m : means) total += m.second;
    if (total == 0) return std::nullopt;
    std::sort(means.begin(), means.end());
    const double wanted = share * static_cast<double>(total);
    std::int64_t seen = 0;
    for (const auto& [mean, replies] : means) {
        seen += replies;
        if (static_cast<double>(seen) >= wanted) return mean;
    }
    return means.back().first;
}

void addEchoFigures(SiteReport& s, const std::vector<HistoryDatabase::HourTally>& hours,
                    const std::vector<TimeSpan>& days, const ReportRequest& r) {
    std::int64_t replies = 0, lost = 0;
    std::vector<std::pair<double, std::int64_t>> means;
    std::vector<HistoryDatabase::HourTally> perDay(days.size());
    std::size_t day = 0;
    for (const auto& h : hours) {
        if (h.hourMs < r.period.fromMs || h.hourMs >= r.period.toMs) continue;
        replies += h.replies;
        lost += h.lost;
        if (h.replies > 0) means.push_back({h.roundTripSumUs / 1000.0 / h.replies, h.replies});
        while (day < days.size() && h.hourMs >= days[day].toMs) ++day;
        if (day == days.size()) break;
        perDay[day].replies += h.replies;
        perDay[day].lost += h.lost;
        perDay[day].roundTripSumUs += h.roundTripSumUs;
    }
    if (replies + lost > 0) s.lossPercent = 100.0 * static_cast<double>(lost) / static_cast<double>(replies + lost);
    s.rttMedianMs = weightedQuantile(means, 0.5);
    s.rttP95Ms = weightedQuantile(means, 0.95);
    for (const auto& d : perDay) {
        const std::int64_t echoes = d.replies + d.lost;
        if (echoes == 0) continue;
        const bool lossy = r.lossWarnPercent > 0 && 100.0 * d.lost / echoes > r.lossWarnPercent;
        const bool slow = r.rttWarnMs > 0 && d.replies > 0 && d.roundTripSumUs / 1000.0 / d.replies > r.rttWarnMs;
        if (lossy || slow) ++s.degradedDays;
    }
}

void addDays(std::vector<DayFigures>& total, const std::vector<DayFigures>& site) {
    if (total.empty()) total.resize(site.size());
    for (std::size_t i = 0; i < site.size(); ++i) {
        total[i].measuredMs += site[i].measuredMs;
        total[i].downMs += site[i].downMs;
    }
}

}  // namespace

ReportData buildReport(HistoryDatabase& db, const ReportRequest& request, const GroupOfSite& groupOf,
                       const PlannedOfSite& plannedOf) {
    ReportData data;
    data.request = request;
    data.days = localDays(request.period);
    std::map<std::string, std::size_t> groupIndex;
    for (const SiteKey& site : db.sites()) {
        std::string group = groupOf ? groupOf(site) : std::string();
        if (group.empty()) group = kUngrouped;
        if (request.group && group != *request.group) continue;
        SiteReport s;
        s.site = site;
        s.group = group;
        s.history.watchedFromMs = db.firstHeldMs(site);
        s.history.watchedToMs = db.lastHeldMs(site);
        s.history.outages = outagesOf(db, site, request);
        if (plannedOf) s.history.maintenance = plannedOf(site, request.period);
        s.figures = accountSite(s.history, request.period, request.nowMs, request.method);
        s.days = dailyFigures(s.history, data.days, request.nowMs, request.method);
        addEchoFigures(s, db.hourTallies(site, request.period.fromMs, request.period.toMs), data.days, request);
        auto [it, added] = groupIndex.try_emplace(group, data.groups.size());
        if (added) data.groups.push_back({group, {}, {}, {}});
        GroupReport& g = data.groups[it->second];
        addToGroup(g.figures, s.figures);
        addDays(g.days, s.days);
        g.sites.push_back(data.sites.size());
        data.sites.push_back(std::move(s));
    }
    return data;
}

std::string percentText(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", share * 100.0);
    return text;
}

}  // namespace quorlan
