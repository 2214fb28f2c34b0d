#include "history/KeptState.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "history/HistoryDatabase.h"

namespace quorlan {

std::optional<KeptSiteState> keptStateOf(const std::vector<StoredChange>& changes) {
    std::optional<KeptSiteState> kept;
    for (const StoredChange& c : changes) {
        if (c.newStatus == SiteStatus::NotVisited) continue;
        if (kept && kept->status == c.newStatus) {
            // Told at its start or at any first result of a later run that went on with it.
            kept->told = kept->told || !c.heldBack;
            continue;
        }
        if (kept) ++kept->changes;
        const std::uint64_t count = kept ? kept->changes : 0;
        kept = KeptSiteState{c.newStatus, c.clockText, c.at, !c.heldBack, count};
    }
    return kept;
}

namespace {

// One field of a record line: what would end it or the line is escaped.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return out;
}

}  // namespace

// A line per site: address, location and 1 (told) or 0, tab-separated.
std::string degradedRecordText(const std::map<SiteKey, bool>& told) {
    std::string text;
    for (const auto& [site, wasTold] : told)
        text += escaped(site.address) + '\t' + escaped(site.location) + '\t' + (wasTold ? '1' : '0') + '\n';
    return text;
}

std::map<SiteKey, bool> degradedFromRecord(const std::string& text) {
    std::map<SiteKey, bool> told;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        const std::string_view line(text.data() + from, end - from);
        from = end + 1;
        const std::size_t a = line.find('\t');
        const std::size_t b = a == std::string_view::npos ? a : line.find('\t', a + 1);
        if (b == std::string_view::npos || line.size() != b + 2) continue;  // not a line of ours
        told[{unescaped(line.substr(0, a)), unescaped(line.substr(a + 1, b - a - 1))}] = line[b + 1] == '1';
    }
    return told;
}

std::map<SiteKey, KeptSiteState> readKeptStates(const std::string& path, const std::vector<SiteKey>& sites) {
    std::map<SiteKey, KeptSiteState> kept;
    std::error_code ec;
    // Reading must not leave an empty history behind where there was none.
    if (path.empty() || !std::filesystem::exists(path, ec)) return kept;
    HistoryDatabase db;
    if (!db.openForReading(path).ok()) return kept;
    for (const SiteKey& site : sites)
        if (auto state = keptStateOf(db.changes(site, WallTime{}, WallTime::max()))) kept.emplace(site, std::move(*state));
    if (const auto record = db.keptText(DegradedKey))
        for (const auto& [site, told] : degradedFromRecord(*record)) {
            const auto it = kept.find(site);
            if (it == kept.end() || it->second.status != SiteStatus::Up) continue;  // DOWN since: no longer degraded
            it->second.degraded = true;
            it->second.degradedTold = told;
        }
    return kept;
}

}  // namespace quorlan
