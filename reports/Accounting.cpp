/*
 * Turns one site's recorded outages and maintenance into downtime, availability and mean times for
 * a period. accountSite narrows the period step by step, first to what has been lived, then to
 * what was watched, and clips maintenance and outages to that span before adding anything up.
 * addToGroup sums finished sites into a group, while localDays and dailyFigures cut a period into
 * days and account for each one separately. No state is kept between calls; the group passed to
 * addToGroup is the only thing changed in place.
 */
#include "reports/Accounting.h"

#include <algorithm>
#include <ctime>
#include <limits>

namespace quorlan {

namespace {

constexpr std::int64_t kOpenEnd = std::numeric_limits<std::int64_t>::max();

TimeSpan intersect(TimeSpan a, TimeSpan b) {
    // Spans that do not meet come out reversed, with toMs before fromMs; length() reads those as
    // 0, so callers test the length and not the ends.
    return {std::max(a.fromMs, b.fromMs), std::min(a.toMs, b.toMs)};
}

// The maintenance inside `within`, as sorted spans that do not overlap.
std::vector<TimeSpan> mergedWithin(std::vector<TimeSpan> spans, TimeSpan within) {
    for (TimeSpan& s : spans) s = intersect(s, within);
    std::erase_if(spans, [](const TimeSpan& s) { return s.length() == 0; });
    std::sort(spans.begin(), spans.end(), [](const TimeSpan& a, const TimeSpan& b) { return a.fromMs < b.fromMs; });
    std::vector<TimeSpan> merged;
    for (const TimeSpan& s : spans) {
        // Sorting by start means only the last merged span can reach this one. The max keeps a
        // longer span that encloses a shorter: [0,10) and [2,5) stay [0,10).
        if (!merged.empty() && s.fromMs <= merged.back().toMs)
            merged.back().toMs = std::max(merged.back().toMs, s.toMs);
        else
            merged.push_back(s);
    }
    return merged;
}

// The spans must not overlap each other, or shared time would be counted twice; mergedWithin sees
// to that.
std::int64_t overlapWith(TimeSpan span, const std::vector<TimeSpan>& merged) {
    std::int64_t total = 0;
    for (const TimeSpan& m : merged) total += intersect(span, m).length();
    return total;
}

std::int64_t lengthOf(const std::vector<TimeSpan>& merged) {
    std::int64_t total = 0;
    for (const TimeSpan& m : merged) total += m.length();
    return total;
}

std::int64_t outageStart(const ReportOutage& o, const ReportMethod& method) {
    // The min keeps a first failure recorded after the decision from shortening the outage.
    if (method.start == OutageStart::FirstFailure && o.firstFailureMs) return std::min(*o.firstFailureMs, o.downMs);
    return o.downMs;
}

}  // namespace

SiteAccounting accountSite(const SiteAccountingInput& site, TimeSpan period, std::int64_t nowMs,
                           const ReportMethod& method) {
    SiteAccounting a;
    // A period wholly in the future becomes empty, not negative.
    const TimeSpan lived{period.fromMs, std::max(period.fromMs, std::min(period.toMs, nowMs))};
    a.periodMs = lived.length();
    const std::int64_t watchedTo = std::clamp(site.watchedToMs.value_or(lived.toMs), lived.fromMs, lived.toMs);
    // Without a first watched moment the span is empty, so the whole period counts as not watched.
    const TimeSpan watched = site.watchedFromMs
                                 ? TimeSpan{std::clamp(*site.watchedFromMs, lived.fromMs, watchedTo), watchedTo}
                                 : TimeSpan{lived.toMs, lived.toMs};
    a.notWatchedMs = a.periodMs - watched.length();
    // Clipping to the watched span keeps the excluded time from exceeding it, so measuredMs cannot
    // go negative.
    const std::vector<TimeSpan> planned = mergedWithin(site.maintenance, watched);
    if (method.planned == PlannedTime::Exclude) a.excludedMs = lengthOf(planned);
    a.measuredMs = watched.length() - a.excludedMs;

    for (std::size_t i = 0; i < site.outages.size(); ++i) {
        const ReportOutage& o = site.outages[i];
        const std::int64_t start = outageStart(o, method);
        const TimeSpan in = intersect({start, o.upMs.value_or(kOpenEnd)}, watched);
        if (in.length() == 0) continue;
        OutageRow row;
        row.startMs = in.fromMs;
        row.endMs = in.toMs;
        row.clippedStart = start < in.fromMs;
        row.stillDown = !o.upMs || *o.upMs > lived.toMs;
        // stillDown is tested first because it covers the outage with no upMs, which must not be
        // dereferenced.
        row.clippedEnd = row.stillDown || *o.upMs > in.toMs;
        row.plannedMs = overlapWith(in, planned);
        // With 100 ms watched, maintenance [10,40) and an outage [35,55), 5 ms are planned and 15
        // unplanned. Exclude counts 15 of 70 measured, Include 20 of 100.
        const std::int64_t unplanned = in.length() - row.plannedMs;
        row.countedMs = method.planned == PlannedTime::Exclude ? unplanned : in.length();
        row.outage = i;
        a.plannedDownMs += row.plannedMs;
        a.unplannedDownMs += unplanned;
        a.downMs += row.countedMs;
        // An outage wholly inside excluded maintenance keeps its row but does not enter the count
        // or the means.
        if (row.countedMs > 0) ++a.outages;
        a.longestMs = std::max(a.longestMs, row.countedMs);
        a.rows.push_back(row);
    }
    if (a.measuredMs > 0) a.availability = static_cast<double>(a.measuredMs - a.downMs) / a.measuredMs;
    if (a.outages > 0) {
        a.mttrMs = a.downMs / a.outages;
        a.mtbfMs = (a.measuredMs - a.downMs) / a.outages;
    }
    return a;
}

void addToGroup(GroupAccounting& group, const SiteAccounting& site) {
    ++group.sites;
    group.measuredMs += site.measuredMs;
    group.downMs += site.downMs;
    group.plannedDownMs += site.plannedDownMs;
    group.unplannedDownMs += site.unplannedDownMs;
    group.outages += site.outages;
    group.longestMs = std::max(group.longestMs, site.longestMs);
    // Recomputed from the sums at each call, so a site weighs by its measured time; averaging the
    // sites' own shares would not do that.
    group.availability.reset();
    if (group.measuredMs > 0)
        group.availability = static_cast<double>(group.measuredMs - group.downMs) / group.measuredMs;
}

std::vector<TimeSpan> localDays(TimeSpan period) {
    std::vector<TimeSpan> days;
    std::int64_t from = period.fromMs;
    while (from < period.toMs) {
        std::time_t t = static_cast<std::time_t>(from / 1000);
        std::tm local{};
        localtime_r(&t, &local);
        // mktime normalises a day past the month's end, so the 32nd of January becomes the 1st of
        // February.
        local.tm_mday += 1;
        local.tm_hour = local.tm_min = local.tm_sec = 0;
        local.tm_isdst = -1;  // let the zone say whether the next midnight is summer time
        const std::int64_t next = static_cast<std::int64_t>(std::mktime(&local)) * 1000;
        // If mktime gives no later moment, a plain 24 hours is used, so the loop always advances.
        const std::int64_t to = std::min(period.toMs, next > from ? next : from + 86'400'000);
        days.push_back({from, to});
        from = to;
    }
    return days;
}

std::vector<DayFigures> dailyFigures(const SiteAccountingInput& site, const std::vector<TimeSpan>& days,
                                     std::int64_t nowMs, const ReportMethod& method) {
    std::vector<DayFigures> out;
    out.reserve(days.size());
    for (const TimeSpan& day : days) {
        const bool touched =
            std::any_of(site.outages.begin(), site.outages.end(),
                        [&](const ReportOutage& o) {
                            return outageStart(o, method) < day.toMs && o.upMs.value_or(kOpenEnd) > day.fromMs;
                        }) ||
            std::any_of(site.maintenance.begin(), site.maintenance.end(),
                        [&](const TimeSpan& m) { return intersect(m, day).length() > 0; });
        if (touched) {
            const SiteAccounting a = accountSite(site, day, nowMs, method);
            out.push_back({a.measuredMs, a.downMs});
            continue;
        }
        // Most days hold no outage and no maintenance: all that was watched of them was Up.
        const std::int64_t end = std::min({day.toMs, std::max(day.fromMs, nowMs), site.watchedToMs.value_or(kOpenEnd)});
        const std::int64_t begin = site.watchedFromMs ? std::max(day.fromMs, *site.watchedFromMs) : end;
        // A day outside the watched time gives a negative difference, held at 0 so that it has no
        // availability.
        out.push_back({std::max<std::int64_t>(0, end - begin), 0});
    }
    return out;
}

}  // namespace quorlan
