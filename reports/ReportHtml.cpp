// The report as a page a manager is handed: one file, no script, nothing fetched; strips
// of days in inline SVG, and a print style that keeps table rows whole.
#include <algorithm>

#include "reports/ReportFields.h"
#include "reports/ReportText.h"

namespace quorlan {

std::string reportHtmlText(const ReportData& report);

namespace {

using reportfields::Field;

// The class names are tied to the code below: n is set on number cells, bad on rows of sites with
// downtime, meta on the small paragraphs. In print, table-header-group repeats a table's headings
// on each page it runs over.
constexpr const char* kStyle = R"(
body { font-family: sans-serif; font-size: 10pt; color: #222; margin: 1.5em; }
h1 { font-size: 16pt; margin-bottom: 0.2em; }
h2 { font-size: 13pt; margin-top: 1.6em; border-bottom: 1px solid #999; }
h3 { font-size: 11pt; }
p.meta { color: #444; margin: 0.2em 0; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { border: 1px solid #bbb; padding: 2px 5px; text-align: left; vertical-align: top; }
th { background: #eee; }
td.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
tr.bad td { background: #fde7e7; }
svg { display: block; }
@page { size: landscape; margin: 10mm; }
@media print {
  body { margin: 0; font-size: 8pt; }
  thead { display: table-header-group; }
  tr, svg { break-inside: avoid; page-break-inside: avoid; }
  h2, h3 { break-after: avoid; page-break-after: avoid; }
}
)";

// One cell a day, coloured by its availability, the day and figure in its title.
void appendStrip(std::string& out, const std::vector<std::string>& names, const std::vector<DayFigures>& days) {
    // Each day takes 7 pixels, so 31 days make a strip 217 wide and the third cell starts at x =
    // 14. The cells write their width of 6 as plain text, which has to follow kCell.
    constexpr int kCell = 6, kGap = 1;
    const std::size_t n = std::min(days.size(), names.size());
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    out += std::to_string(n * (kCell + kGap));
    out += "\" height=\"14\" role=\"img\" aria-label=\"availability by day\">";
    for (std::size_t i = 0; i < n; ++i) {
        // Without a share the day was not monitored; it gets the grey cell and those words in its
        // title, never a percentage.
        const auto share = days[i].availability();
        out += "<rect x=\"";
        out += std::to_string(i * (kCell + kGap));
        out += "\" y=\"0\" width=\"6\" height=\"14\" fill=\"";
        out += reportfields::dayColour(share);
        out += "\"><title>";
        out += names[i];
        out += ": ";
        if (share) {
            out += percentText(*share);
            out += " %";
        } else {
            out += "not monitored";
        }
        out += "</title></rect>";
    }
    out += "</svg>";
}

// A bar of downtime per group, the longest bar the most downtime.
void appendDowntimeBars(std::string& out, const ReportData& r) {
    // Starting at 1 rather than 0 keeps the division below defined when no group had downtime; the
    // bars then have no width.
    std::int64_t most = 1;
    for (const GroupReport& g : r.groups) most = std::max(most, g.figures.downMs);
    constexpr int kBarWidth = 360, kRow = 18, kLabel = 200;
    const int height = static_cast<int>(r.groups.size()) * kRow;
    // The total width is 650: 200 for names, 360 for the longest bar and 90 for the figure to the
    // right of it, which starts 6 pixels after the bar's end.
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kLabel + kBarWidth + 90) +
           "\" height=\"" + std::to_string(height) + "\" role=\"img\" aria-label=\"downtime per group\">";
    int y = 0;
    for (const GroupReport& g : r.groups) {
        // The cast to double comes first, as dividing the integers would give 0 for all but the
        // longest bar. With a longest downtime of 120 minutes, a group with 30 gets a bar of 0.25
        // * 360 = 90 pixels.
        const int w = static_cast<int>(static_cast<double>(g.figures.downMs) / most * kBarWidth);
        const std::string minutes = reportfields::minutes(g.figures.downMs);
        out += "<text x=\"0\" y=\"" + std::to_string(y + 13) + "\" font-size=\"11\">" + reportfields::htmlText(g.name) + "</text>";
        out += "<rect x=\"" + std::to_string(kLabel) + "\" y=\"" + std::to_string(y + 3) + "\" width=\"" +
               std::to_string(w) + "\" height=\"12\" fill=\"#c62828\"><title>" + reportfields::htmlText(g.name) + ": " + minutes +
               " min</title></rect>";
        out += "<text x=\"" + std::to_string(kLabel + w + 6) + "\" y=\"" + std::to_string(y + 13) +
               "\" font-size=\"11\">" + minutes + " min</text>";
        y += kRow;
    }
    out += "</svg>";
}

// The reference points into the given vector, so the vector must outlive its use. A name that is
// not found is no error: it gives a field without text, shown as a dash, so a misspelt name shows
// only in the page.
const Field& field(const std::vector<Field>& fields, std::string_view name) {
    for (const Field& f : fields)
        if (name == f.name) return f;
    // Static, so that the reference returned for a missing name stays valid after the call.
    static const Field none{"", std::nullopt};
    return none;
}

// Escapes the text, which fields carry raw. The suffix goes only on a number that has a value, so
// an absent percentage is a bare dash without its sign.
void appendCell(std::string& out, const Field& f, const char* suffix = "") {
    out += f.number ? "<td class=\"n\">" : "<td>";
    if (f.text)
        out += reportfields::htmlText(*f.text) + (f.number && *suffix ? suffix : "");
    else
        out += "&ndash;";
    out += "</td>";
}

// Titles go out without escaping, so they must be literals that are already valid HTML.
void appendHeader(std::string& out, std::initializer_list<const char*> titles) {
    out += "<thead><tr>";
    for (const char* t : titles) out += std::string("<th scope=\"col\">") + t + "</th>";
    out += "</tr></thead>";
}

// Titles and cells are matched only by position: the name, the seven looked-up figures and the
// strip fill the nine headings, so a new column has to be added at the same place in both lists.
void appendGroupsTable(std::string& out, const ReportData& r, const std::vector<std::string>& names) {
    out += "<table>";
    appendHeader(out, {"Group", "Sites", "Availability", "Downtime (min)", "Planned (min)", "Unplanned (min)",
                       "Outages", "Longest (min)", "By day"});
    out += "<tbody>";
    for (const GroupReport& g : r.groups) {
        const auto f = reportfields::groupFields(g);
        out += "<tr><th scope=\"row\">" + reportfields::htmlText(g.name) + "</th>";
        for (const char* name : {"sites", "availability_percent", "downtime_min", "planned_downtime_min",
                                 "unplanned_downtime_min", "outages", "longest_min"})
            appendCell(out, field(f, name), std::string_view(name) == "availability_percent" ? " %" : "");
        out += "<td>";
        appendStrip(out, names, g.days);
        out += "</td></tr>";
    }
    out += "</tbody></table>";
}

// As in the groups table, position ties cells to headings: address, location, eleven figures and
// the strip under fourteen titles. The notes on unmonitored time need a loop of their own after
// the table, since a paragraph cannot stand between its rows.
void appendSitesTable(std::string& out, const ReportData& r, const GroupReport& g, const std::vector<std::string>& names) {
    out += "<table>";
    appendHeader(out, {"Address", "Location", "Availability", "Downtime (min)", "Planned (min)", "Outages",
                       "Longest (min)", "MTTR (min)", "MTBF (min)", "Loss", "RTT median (ms)", "RTT 95% (ms)",
                       "Degraded days", "By day"});
    out += "<tbody>";
    for (const std::size_t i : g.sites) {
        const SiteReport& s = r.sites[i];
        const auto f = reportfields::siteFields(s);
        // Judged by the milliseconds, not the printed figure: 2,000 ms of downtime colours the row
        // although its cell reads 0.0.
        out += s.figures.downMs > 0 ? "<tr class=\"bad\">" : "<tr>";
        out += "<th scope=\"row\">" + reportfields::htmlText(s.site.address) + "</th>";
        appendCell(out, field(f, "location"));
        for (const char* name : {"availability_percent", "downtime_min", "planned_downtime_min", "outages", "longest_min",
                                 "mttr_min", "mtbf_min", "loss_percent", "rtt_median_ms", "rtt_p95_ms", "degraded_days"}) {
            const std::string_view n(name);
            appendCell(out, field(f, name), n == "availability_percent" || n == "loss_percent" ? " %" : "");
        }
        out += "<td>";
        appendStrip(out, names, s.days);
        out += "</td></tr>";
    }
    out += "</tbody></table>";
    for (const std::size_t i : g.sites) {
        const SiteReport& s = r.sites[i];
        if (s.figures.notWatchedMs < 60'000) continue;  // a start within the period's first minute is no gap
        out += "<p class=\"meta\">" + reportfields::htmlText(s.site.address) + " (" + reportfields::htmlText(s.site.location) + ") was not monitored for " +
               reportfields::durationWords(s.figures.notWatchedMs) + " of the period, which its availability leaves out.</p>";
    }
}

void appendOutagesTable(std::string& out, const ReportData& r, const GroupReport& g) {
    bool any = false;
    // Looks through the sites first, because the heading and the table are written only if at
    // least one row follows.
    for (const std::size_t i : g.sites) any = any || !r.sites[i].figures.rows.empty();
    if (!any) {
        out += "<p class=\"meta\">No outages in this period.</p>";
        return;
    }
    out += "<h3>Outages</h3><table>";
    appendHeader(out, {"Address", "Location", "Start", "End", "Duration (min)", "Planned (min)", "Cause",
                       "Path at DOWN", "Evidence"});
    out += "<tbody>";
    for (const std::size_t i : g.sites) {
        const SiteReport& s = r.sites[i];
        for (const OutageRow& row : s.figures.rows) {
            // Start and end do not come from these fields, which hold ISO times with an offset;
            // the page shows local time to the minute, so they are written from the row itself.
            const auto f = reportfields::outageFields(s, row);
            out += "<tr><th scope=\"row\">" + reportfields::htmlText(s.site.address) + "</th>";
            appendCell(out, field(f, "location"));
            // An outage that was already running when the period began is marked, so that its
            // start is not taken for one within the period.
            out += "<td>" + reportfields::localMinute(row.startMs) + (row.clippedStart ? " (before the period)" : "") +
                   "</td>";
            // A site that is still down has no end to show, so the words stand in the place of a
            // time.
            out += "<td>" + (row.stillDown ? std::string("still DOWN") : reportfields::localMinute(row.endMs)) + "</td>";
            for (const char* name : {"duration_min", "planned_min", "cause", "path", "evidence"}) appendCell(out, field(f, name));
            out += "</tr>";
        }
    }
    out += "</tbody></table>";
}

}  // namespace

// Assembles the page in one string: the head with its style, the lines on period and method, the
// table and bars of all groups, then a section for each group with its sites and their outages.
// The groups keep the order they have in the data.
std::string reportHtmlText(const ReportData& r) {
    std::string out;
    out.reserve(4096 + r.sites.size() * 4096);  // a site row with its strip is about 3.5 KB
    const std::string from = reportfields::localMinute(r.request.period.fromMs);
    const std::string to = reportfields::localMinute(r.request.period.toMs);
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Availability from " + from +
           " to " + to + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
    out += "<h1>Availability from " + from + " to " + to + "</h1>\n";
    out += "<p class=\"meta\">Period: " + from + " to " + to + ", local time.</p>\n";
    out += "<p class=\"meta\">Method: " + reportfields::htmlText(methodText(r.request.method)) + ".</p>\n";
    out += "<p class=\"meta\">Made by Quorlan " + reportfields::htmlText(r.request.version) + " on " +
           reportfields::localMinute(r.request.nowMs) + ".</p>\n";
    out += "<h2>Groups</h2>\n";
    // Worked out once and passed down, because each strip, for a group or a site, needs the same
    // day names.
    const std::vector<std::string> names = reportfields::dayNames(r);
    appendGroupsTable(out, r, names);
    out += "\n<h3>Downtime per group</h3>\n";
    appendDowntimeBars(out, r);
    for (const GroupReport& g : r.groups) {
        out += "\n<section>\n<h2>" + reportfields::htmlText(g.name) + "</h2>\n";
        appendSitesTable(out, r, g, names);
        appendOutagesTable(out, r, g);
        out += "\n</section>\n";
    }
    out += "</body>\n</html>\n";
    return out;
}

}  // namespace quorlan
