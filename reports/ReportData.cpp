/*
 * Reads the site history once and turns it into accounted sites, gathered in groups, for the
 * report writers. For each site span the database hands over, buildReport finds the group,
 * collects the outages with their cause, evidence and path, has the accounting work out downtime
 * from them, then adds loss and round trip from the hourly tallies. Groups refer to sites by
 * index, so the list of sites may only grow at its end. Each context reader is optional and has a
 * fallback.
 */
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
std::vector<ReportOutage> outagesOf(HistoryDatabase& db, const HistoryDatabase::SiteSpan& span, const ReportRequest& r) {
    std::vector<ReportOutage> outages;
    std::vector<StoredTrace> traces;
    // Traces are read at most once a site, and only when an outage passes the overlap test, so a
    // site without one costs no trace query.
    bool tracesRead = false;
    for (const OutagePeriod& p : outagePeriods(span.changes)) {
        // Its first failure may lie a little before its DOWN, and so before the period.
        if (!overlaps(p, r.period.fromMs - 86'400'000, r.period.toMs)) continue;
        ReportOutage o;
        o.downMs = p.downMs;
        o.upMs = p.upMs;
        // Where the change kept it; older files' outages are dated from the echoes still held.
        o.firstFailureMs = p.firstFailureMs ? p.firstFailureMs : db.firstFailureBefore(span.site, p.downMs);
        if (p.cause == "behind" || p.cause == "root cause") {
            o.cause = p.cause == "behind" ? OutageCause::BehindParent : OutageCause::RootCause;
            o.causeDetail = p.causeAddress;
        }
        // The last failure up to the DOWN is evidence only if it came no earlier than the change
        // before that DOWN; an older one belongs to a former state of the site.
        if (const auto failure = db.lastFailureUpTo(span.site, p.downMs);
            failure && (!p.previousChangeMs || msOf(failure->at.wall) >= *p.previousChangeMs))
            o.evidence = asUtf8(failureEvidence(*failure));
        if (!tracesRead) {
            // The read starts 400 days before the period because a trace is matched by the start
            // of its outage, which lies before the period when the site was already down as it
            // began.
            traces = db.traces(span.site, wallOf(r.period.fromMs - 400LL * 86'400'000), wallOf(r.period.toMs));
            tracesRead = true;
        }
        // Only a trace taken for this very DOWN counts, matched to the millisecond; if several
        // match, the last one read gives the verdict.
        for (const StoredTrace& t : traces)
            if (msOf(t.outageStart) == p.downMs && t.status == SiteStatus::Down) o.pathVerdict = traceVerdict(t.trace);
        outages.push_back(std::move(o));
    }
    return outages;
}

// The mean round trip (µs) at which `target` of the replies are reached, the hours ordered
// by their mean: a selection over [begin, end) that needs no full sort. Each hour is its
// mean in the high half of one integer and its replies in the low half.
std::uint64_t weightedSelect(std::uint64_t* begin, std::uint64_t* end, double target) {
    auto weight = [](std::uint64_t h) { return static_cast<double>(h & 0xffffffffu); };
    // Each round splits the range around a middle mean and keeps only the side holding the target.
    // With means of 10, 20 and 50 ms weighing 100, 300 and 100 replies, target 250 passes the 100
    // below 20 ms but not the 400 up to it, so 20 ms is returned; target 475 passes 400, and goes
    // on as 75 in the upper part, giving 50 ms.
    for (;;) {
        const std::uint64_t pivot = begin[(end - begin) / 2] >> 32;
        std::uint64_t* less = std::partition(begin, end, [&](std::uint64_t h) { return (h >> 32) < pivot; });
        std::uint64_t* more = std::partition(less, end, [&](std::uint64_t h) { return (h >> 32) == pivot; });
        double below = 0, at = 0;
        for (const std::uint64_t* h = begin; h != less; ++h) below += weight(*h);
        for (const std::uint64_t* h = less; h != more; ++h) at += weight(*h);
        // The tests on less and more keep the range from becoming empty, which would make the next
        // pivot read invalid. If the weights sum to less than the target, the highest mean is
        // returned.
        if (target <= below && less != begin) {
            end = less;
        } else if (target <= below + at || more == end) {
            return pivot;
        } else {
            target -= below + at;
            begin = more;
        }
    }
}

// Reorders the hours in place, which does no harm to a second call because the selection does not
// depend on their order. The target is at least one reply, and the result goes from microseconds
// to milliseconds.
std::optional<double> weightedQuantile(std::vector<std::uint64_t>& hours, std::int64_t total, double share) {
    if (total == 0 || hours.empty()) return std::nullopt;
    const double target = std::max(1.0, share * static_cast<double>(total));
    return static_cast<double>(weightedSelect(hours.data(), hours.data() + hours.size(), target)) / 1000.0;
}

void addEchoFigures(SiteReport& s, const std::vector<HistoryDatabase::HourTally>& hours,
                    const std::vector<TimeSpan>& days, TimeSpan period, const DegradedAbove& above) {
    std::int64_t replies = 0, lost = 0;
    std::vector<std::uint64_t> means;
    std::vector<HistoryDatabase::HourTally> perDay(days.size());
    std::size_t day = 0;
    // The hours must come in ascending order: the day index only moves forward, so a late-coming
    // earlier hour would be credited to the wrong day.
    for (const auto& h : hours) {
        if (h.hourMs < period.fromMs || h.hourMs >= period.toMs) continue;
        replies += h.replies;
        lost += h.lost;
        if (h.replies > 0) {
            // Both halves are capped at 32 bits, so that a large mean or count cannot spill into
            // the other half.
            const auto meanUs = static_cast<std::uint64_t>(std::min<std::int64_t>(h.roundTripSumUs / h.replies, 0xffffffff));
            means.push_back(meanUs << 32 | static_cast<std::uint64_t>(std::min<std::int64_t>(h.replies, 0xffffffff)));
        }
        while (day < days.size() && h.hourMs >= days[day].toMs) ++day;
        if (day == days.size()) break;
        perDay[day].replies += h.replies;
        perDay[day].lost += h.lost;
        perDay[day].roundTripSumUs += h.roundTripSumUs;
    }
    // Stays unset when no echo was counted, so that no data does not read as no loss. 5 lost and
    // 995 replies give 0.5.
    if (replies + lost > 0) s.lossPercent = 100.0 * static_cast<double>(lost) / static_cast<double>(replies + lost);
    s.rttMedianMs = weightedQuantile(means, replies, 0.5);
    s.rttP95Ms = weightedQuantile(means, replies, 0.95);
    for (const auto& d : perDay) {
        const std::int64_t echoes = d.replies + d.lost;
        if (echoes == 0) continue;
        // Strictly above the threshold: at a limit of 10, 100 lost of 1000 is not lossy and 101
        // is. A day both lossy and slow counts once.
        const bool lossy = above.lossWarnPercent > 0 && 100.0 * d.lost / echoes > above.lossWarnPercent;
        const bool slow = above.rttWarnMs > 0 && d.replies > 0 && d.roundTripSumUs / 1000.0 / d.replies > above.rttWarnMs;
        if (lossy || slow) ++s.degradedDays;
    }
}

// Sums times rather than averaging percentages. The lists must be of equal length, which holds
// because each site's days are worked out over the same data.days.
void addDays(std::vector<DayFigures>& total, const std::vector<DayFigures>& site) {
    if (total.empty()) total.resize(site.size());
    for (std::size_t i = 0; i < site.size(); ++i) {
        total[i].measuredMs += site[i].measuredMs;
        total[i].downMs += site[i].downMs;
    }
}

}  // namespace

ReportData buildReport(HistoryDatabase& db, const ReportRequest& request, const SiteContextReads& context) {
    ReportData data;
    data.request = request;
    data.days = localDays(request.period);
    std::map<std::string, std::size_t> groupIndex;
    const auto read = db.forEachSiteSpan(request.period.fromMs, request.period.toMs, [&](HistoryDatabase::SiteSpan& span) {
        std::string group = context.groupOf ? context.groupOf(span.site) : std::string();
        // The fallback name is set before the filter below, so a request for kUngrouped finds the
        // sites no rule placed.
        if (group.empty()) group = kUngrouped;
        if (request.group && group != *request.group) return true;
        SiteReport s;
        s.site = span.site;
        s.group = group;
        s.history.watchedFromMs = span.firstMs;
        s.history.watchedToMs = span.lastMs;
        // The outages and the planned time must be in place before accountSite and dailyFigures,
        // which take both from the history.
        s.history.outages = outagesOf(db, span, request);
        if (context.plannedOf) s.history.maintenance = context.plannedOf(span.site, request.period);
        s.figures = accountSite(s.history, request.period, request.nowMs, request.method);
        s.days = dailyFigures(s.history, data.days, request.nowMs, request.method);
        const DegradedAbove above = context.degradedOf ? context.degradedOf(span.site)
                                                       : DegradedAbove{request.lossWarnPercent, request.rttWarnMs};
        addEchoFigures(s, span.hours, data.days, request.period, above);
        // The index is used only if the name is new. Sites of groups A, B, A get the indexes 0, 1,
        // 0, and only the first two add a group.
        auto [it, added] = groupIndex.try_emplace(group, data.groups.size());
        if (added) data.groups.push_back({group, {}, {}, {}});
        GroupReport& g = data.groups[it->second];
        addToGroup(g.figures, s.figures);
        addDays(g.days, s.days);
        // Taken before the push_back, the size is the index this site is about to get.
        g.sites.push_back(data.sites.size());
        data.sites.push_back(std::move(s));
        return true;
    });
    // Sites read before a failure stay in the data, so a caller has to look at readFailure to know
    // whether the report is whole.
    data.readFailure = read.ok() ? std::string() : read.reason;
    return data;
}

std::string percentText(double share) {
    char text[32];
    // Rounding can reach the full figure: a share of 0.999996 is written as "100.000".
    std::snprintf(text, sizeof text, "%.3f", share * 100.0);
    return text;
}

}  // namespace quorlan
