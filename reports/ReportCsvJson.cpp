// The report as data: one CSV table and one JSON object, from the same fields.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

#include "history/ExportText.h"
#include "reports/ReportFields.h"
#include "reports/ReportText.h"

namespace quorlan {

std::string reportCsvText(const ReportData& report);
std::string reportJsonText(const ReportData& report);

namespace {

using reportfields::Field;
using Json = nlohmann::ordered_json;

// Every row in the order a reader meets them: the report, then each group with its sites
// and their outages.
template <typename Visit>
void forEachRow(const ReportData& r, Visit visit) {
    visit("report", reportfields::reportFields(r));
    for (const GroupReport& g : r.groups) {
        visit("group", reportfields::groupFields(g));
        for (const std::size_t i : g.sites) {
            const SiteReport& s = r.sites[i];
            visit("site", reportfields::siteFields(s));
            for (const OutageRow& row : s.figures.rows) visit("outage", reportfields::outageFields(s, row));
        }
    }
}

// The JSON type comes from the text itself, so a number is the very figure the CSV prints: no text
// becomes null, a field not marked as a number stays a string, "12" becomes the integer 12 and
// "99.798" a floating number.
Json valueOf(const Field& f) {
    if (!f.text) return nullptr;
    if (!f.number) return *f.text;
    if (f.text->find('.') == std::string::npos) return std::strtoll(f.text->c_str(), nullptr, 10);
    return std::strtod(f.text->c_str(), nullptr);
}

Json objectOf(const std::vector<Field>& fields) {
    Json o = Json::object();
    for (const Field& f : fields) o[f.name] = valueOf(f);
    return o;
}

Json daysOf(const std::vector<std::string>& names, const std::vector<DayFigures>& days) {
    Json out = Json::array();
    // Day and name are paired by index, stopping at the shorter list.
    for (std::size_t i = 0; i < days.size() && i < names.size(); ++i) {
        const auto share = days[i].availability();
        // The share goes through percentText and back, so 0.997984 is written as 99.798, rounded
        // like the other percentages; a day with no share gets null.
        out.push_back({{"date", names[i]},
                       {"availability_percent", share ? Json(std::strtod(percentText(*share).c_str(), nullptr)) : Json()}});
    }
    return out;
}

}  // namespace

std::string reportCsvText(const ReportData& r) {
    std::vector<std::string> columns{"kind"};
    // The first pass only gathers column names, in the order rows first bring them, so that the
    // header can go out ahead of the data. The columns depend on the report: without outages there
    // is no "start" or "evidence".
    forEachRow(r, [&](const char*, const std::vector<Field>& fields) {
        for (const Field& f : fields)
            if (std::find(columns.begin(), columns.end(), f.name) == columns.end()) columns.emplace_back(f.name);
    });
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out += ',';
        out += columns[i];
    }
    out += "\r\n";
    forEachRow(r, [&](const char* kind, const std::vector<Field>& fields) {
        out += kind;
        // Starts at 1 because the kind fills column 0. The comma goes out whether or not the row
        // has the field, so a missing one leaves an empty cell and later cells stay under their
        // headings.
        for (std::size_t c = 1; c < columns.size(); ++c) {
            out += ',';
            for (const Field& f : fields)
                if (columns[c] == f.name && f.text) appendCsvField(out, *f.text);
        }
        out += "\r\n";
    });
    return out;
}

// Nests what the CSV lays flat. A site's object is completed with its days and outages before it
// is moved into its group, and a group before it is moved into the root.
std::string reportJsonText(const ReportData& r) {
    Json root = {{"report", objectOf(reportfields::reportFields(r))}, {"groups", Json::array()}};
    const std::vector<std::string> names = reportfields::dayNames(r);
    for (const GroupReport& g : r.groups) {
        Json group = objectOf(reportfields::groupFields(g));
        group["days"] = daysOf(names, g.days);
        group["sites"] = Json::array();
        for (const std::size_t i : g.sites) {
            const SiteReport& s = r.sites[i];
            Json site = objectOf(reportfields::siteFields(s));
            site["days"] = daysOf(names, s.days);
            site["outages"] = Json::array();
            for (const OutageRow& row : s.figures.rows) site["outages"].push_back(objectOf(reportfields::outageFields(s, row)));
            group["sites"].push_back(std::move(site));
        }
        root["groups"].push_back(std::move(group));
    }
    // The replace handler writes U+FFFD for bytes that are not valid UTF-8, where the default
    // handler would throw and lose the whole report.
    return root.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace quorlan
