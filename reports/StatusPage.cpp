/*
 * Writes one StatusBoard as an HTML page or as JSON, with a fuller and a public form of each. Both
 * functions walk the board in the same order (totals, problems, groups, holds) and change nothing
 * in it. The publicView flag is tested wherever a private column or key would be written, so a new
 * field that may name an address needs the same test in both functions. Availability goes through
 * percentText in both, which keeps their figures alike.
 */
#include "reports/StatusPage.h"

#include <nlohmann/json.hpp>

#include "reports/ReportData.h"
#include "reports/ReportFields.h"
#include "platform/TextCut.h"

namespace quorlan {

namespace {

using Json = nlohmann::ordered_json;

// The row classes "down" and "degraded" and the cell class "n" are written by statusPageHtml
// below; a class renamed in one place loses its colour or alignment.
constexpr const char* kStyle = R"(
body { font-family: sans-serif; font-size: 11pt; color: #222; margin: 1.5em; }
h1 { font-size: 16pt; margin-bottom: 0.2em; }
h2 { font-size: 13pt; margin-top: 1.4em; }
p.meta { color: #555; margin: 0.2em 0; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: 3px 6px; text-align: left; vertical-align: top; }
th { background: #eee; }
td.n { text-align: right; }
tr.down td, tr.down th { background: #fde7e7; }
tr.degraded td, tr.degraded th { background: #fff4d6; }
)";

// Draws a group's days as bars 3 wide at a pitch of 4, leaving a gap of 1: for 30 days the strip
// is 120 wide and the last bar starts at 116.
void appendStrip(std::string& out, const StatusBoard& b, const StatusGroup& g) {
    // The shorter of the two lists sets the count, so neither is indexed past its end.
    const std::size_t n = std::min(g.days.size(), b.dayNames.size());
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(n * 4) +
           "\" height=\"18\" role=\"img\" aria-label=\"availability of the last " + std::to_string(n) + " days\">";
    for (std::size_t i = 0; i < n; ++i) {
        // A day without a value is titled "not monitored", which keeps it apart from a day
        // measured at 0 %.
        out += "<rect x=\"" + std::to_string(i * 4) + "\" y=\"0\" width=\"3\" height=\"18\" fill=\"" +
               reportfields::dayColour(g.days[i]) + "\"><title>" + b.dayNames[i] + ": " +
               (g.days[i] ? percentText(*g.days[i]) + " %" : std::string("not monitored")) + "</title></rect>";
    }
    out += "</svg>";
}

// Gives "2 DOWN of 10, 1 degraded"; the degraded part is left out at zero, while the DOWN count is
// shown even then.
std::string countsText(const StatusGroup& g) {
    std::string text = std::to_string(g.down) + " DOWN of " + std::to_string(g.sites);
    if (g.degraded) text += ", " + std::to_string(g.degraded) + " degraded";
    return text;
}

}  // namespace

std::string statusPageHtml(const StatusBoard& b, bool publicView) {
    std::string out;
    // A rough guess at the size that saves reallocations; the string still grows when the page is
    // longer.
    out.reserve(8192 + b.problems.size() * 400 + b.groups.size() * 2000);
    // The refresh tag does the reloading without a script. Its 30 is also told to the reader in
    // the line under the heading, so the two change together.
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"refresh\" content=\"30\">\n<title>Quorlan status</title>\n<style>";
    out += kStyle;
    out += "</style>\n</head>\n<body>\n<h1>Quorlan status</h1>\n";
    // Up is what is not DOWN, so degraded sites count as Up: 10 sites with 2 down and 3 degraded
    // read "8 Up, 2 DOWN, 3 degraded".
    out += "<p class=\"meta\">" + std::to_string(b.sites) + " sites: " + std::to_string(b.sites - b.down) + " Up, " +
           std::to_string(b.down) + " DOWN, " + std::to_string(b.degraded) + " degraded. As of " + reportfields::htmlText(b.madeAt) +
           "; this page reloads every 30 s.</p>\n";

    out += "<h2>Sites that need a look</h2>\n";
    if (b.problems.empty()) {
        out += "<p>Every site is Up.</p>\n";
    } else {
        // The public table has four columns and the other eight. The cells written in the loop
        // below must follow the same order and leave out the same columns, or they slide under the
        // wrong headings.
        out += publicView ? "<table><thead><tr><th scope=\"col\">Location</th><th scope=\"col\">Group</th>"
                            "<th scope=\"col\">Status</th><th scope=\"col\">Since</th></tr></thead><tbody>\n"
                          : "<table><thead><tr><th scope=\"col\">Address</th><th scope=\"col\">Location</th>"
                            "<th scope=\"col\">Group</th><th scope=\"col\">Status</th><th scope=\"col\">Since</th>"
                            "<th scope=\"col\">Evidence</th><th scope=\"col\">Cause</th><th scope=\"col\">Path</th>"
                            "</tr></thead><tbody>\n";
        for (const StatusProblem& p : b.problems) {
            out += p.down ? "<tr class=\"down\">" : "<tr class=\"degraded\">";
            if (!publicView) out += "<th scope=\"row\">" + reportfields::htmlText(p.site.address) + "</th>";
            out += "<td>" + reportfields::htmlText(p.site.location) + "</td><td>" + reportfields::htmlText(p.group) + "</td><td>" +
                   (p.down ? "DOWN" : "degraded") + (p.silencedUntil.empty() ? "" : " (silenced until " + reportfields::htmlText(p.silencedUntil) + ")") +
                   "</td><td>" + reportfields::htmlText(p.since) + "</td>";
            if (!publicView)
                out += "<td>" + reportfields::htmlText(p.evidence) + "</td><td>" + reportfields::htmlText(p.cause) + "</td><td>" + reportfields::htmlText(p.path) + "</td>";
            out += "</tr>\n";
        }
        out += "</tbody></table>\n";
    }

    out += "<h2>Groups</h2>\n<table><thead><tr><th scope=\"col\">Group</th><th scope=\"col\">Sites</th>"
           "<th scope=\"col\">Now</th><th scope=\"col\">Last " + std::to_string(b.dayNames.size()) +
           " days</th></tr></thead><tbody>\n";
    for (const StatusGroup& g : b.groups) {
        // DOWN is tested first, so a group with both kinds of site gets the DOWN colour.
        out += std::string(g.down ? "<tr class=\"down\">" : g.degraded ? "<tr class=\"degraded\">" : "<tr>") +
               "<th scope=\"row\">" + reportfields::htmlText(g.name) + "</th><td class=\"n\">" + std::to_string(g.sites) + "</td><td>" +
               countsText(g) + "</td><td>";
        appendStrip(out, b, g);
        out += "</td></tr>\n";
    }
    out += "</tbody></table>\n";

    if (!b.holds.empty()) {
        out += "<h2>Silences and maintenance in effect</h2>\n<ul>\n";
        for (const StatusHold& h : b.holds)
            // What a hold covers may name addresses: the public page says only until when.
            out += publicView ? "<li>Planned work until " + reportfields::htmlText(h.until) + "</li>\n"
                              : "<li>" + reportfields::htmlText(h.scope) + " until " + reportfields::htmlText(h.until) + ": " + reportfields::htmlText(h.reason) + "</li>\n";
        out += "</ul>\n";
    }
    out += "<p class=\"meta\">Quorlan " + reportfields::htmlText(b.version) + "</p>\n</body>\n</html>\n";
    return out;
}

// Builds the tree in an ordered_json, which keeps keys in the order they are added, so the output
// order is the order of the statements here.
std::string statusPageJson(const StatusBoard& b, bool publicView) {
    // The three lists start as empty arrays, so a reader finds [] and not null when there is
    // nothing to tell.
    Json root = {{"as_of", b.madeAt}, {"version", b.version}, {"sites", b.sites},   {"up", b.sites - b.down},
                 {"down", b.down},    {"degraded", b.degraded}, {"problems", Json::array()}, {"groups", Json::array()},
                 {"holds", Json::array()}};
    for (const StatusProblem& p : b.problems) {
        Json row = Json::object();
        // In the public form the key is missing altogether, not null, so its absence does not say
        // whether a value was held back.
        if (!publicView) row["address"] = asUtf8(p.site.address);
        row["location"] = asUtf8(p.site.location);
        row["group"] = asUtf8(p.group);
        row["status"] = p.down ? "DOWN" : "degraded";
        row["since"] = p.since;
        // A default Json is null: a problem that is not silenced gives null here instead of an
        // empty text.
        row["silenced_until"] = p.silencedUntil.empty() ? Json() : Json(p.silencedUntil);
        if (!publicView) {
            row["evidence"] = asUtf8(p.evidence);
            row["cause"] = asUtf8(p.cause);
            row["path"] = asUtf8(p.path);
        }
        root["problems"].push_back(std::move(row));
    }
    for (const StatusGroup& g : b.groups) {
        Json days = Json::array();
        // Each percentage is formatted by percentText and parsed back, so the JSON number carries
        // the same rounding as the page. A day without a value becomes null.
        for (std::size_t i = 0; i < g.days.size() && i < b.dayNames.size(); ++i)
            days.push_back({{"date", b.dayNames[i]},
                            {"availability_percent", g.days[i] ? Json(std::stod(percentText(*g.days[i]))) : Json()}});
        root["groups"].push_back(
            {{"name", asUtf8(g.name)}, {"sites", g.sites}, {"down", g.down}, {"degraded", g.degraded}, {"days", days}});
    }
    for (const StatusHold& h : b.holds) {
        Json hold = {{"until", h.until}};
        if (!publicView) {
            hold["scope"] = asUtf8(h.scope);
            hold["reason"] = asUtf8(h.reason);
        }
        root["holds"].push_back(std::move(hold));
    }
    // With the replace handler, a byte sequence that is not UTF-8 becomes a replacement character;
    // the default handler would throw. This matters for texts added without asUtf8, such as madeAt
    // and since. The output is indented by one space.
    return root.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace quorlan
