/*
 * Turns a DatReadReport into text for the user: a summary line with counts and notes, and a longer
 * message for a file that gave no site. Both take the skipped lines from skippedList, each with
 * its own limit.
 */
#include "sites/LoadReport.h"

namespace quorlan {

namespace {

constexpr std::size_t ReasonsInMessage = 3;

std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// `upTo` limits the notes written out, while the tail is reckoned from skippedCount, which also
// covers lines whose note was not kept. With 12 lines skipped, 10 notes kept and `upTo` 3, it
// names three lines and ends with ", and 9 more".
std::string skippedList(const DatReadReport& r, std::size_t upTo) {
    std::string out;
    std::size_t shown = 0;
    for (const auto& n : r.skipped) {
        if (shown == upTo) break;
        if (shown++ > 0) out += ", ";
        out += "line " + std::to_string(n.line) + " (" + n.text + ")";
    }
    if (r.skippedCount > shown) out += ", and " + std::to_string(r.skippedCount - shown) + " more";
    return out;
}

}  // namespace

std::string describeLoad(const DatReadReport& r, std::size_t sites) {
    std::string out = counted(r.lines, "line", "lines") + ", " + counted(sites, "site", "sites");
    if (r.skippedCount > 0) out += "; skipped: " + skippedList(r, DatReadReport::MaxNotes);
    for (const auto& n : r.readAs) out += "; line " + std::to_string(n.line) + ": " + n.text;
    if (r.readAsCount > r.readAs.size())
        out += "; and " + std::to_string(r.readAsCount - r.readAs.size()) + " more read as another text";
    return out;
}

std::string describeDatText(std::string_view bytes) {
    DatReadReport report;
    // The count is taken after sorting and removal of duplicates, so two equal lines count as one
    // site.
    const std::size_t sites = ReadDatEntries(bytes, report).size();
    return describeLoad(report, sites);
}

std::string noSiteMessage(const std::string& path, const DatReadReport& r, std::size_t sites) {
    if (sites > 0 || r.contentLines == 0) return {};
    return "No site could be read from " + path + ", so the loopback row is monitored instead: " +
           skippedList(r, ReasonsInMessage) +
           ".\nEach line needs an IPv4 address, a tab (not spaces) and a location.";
}

}  // namespace quorlan
