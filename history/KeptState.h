#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryStore.h"
#include "monitor/MonitorEvents.h"

namespace quorlan {

// A site's kept state from its stored changes, in the order they were recorded: the last
// status, and since when it has held. A DOWN after a DOWN (a restart in the middle of an
// outage) goes on with the same outage, so its Since is that of the DOWN that began it;
// the same holds for Up. It was told unless a hold kept back every change of it that was
// news. None without a change.
std::optional<KeptSiteState> keptStateOf(const std::vector<StoredChange>& changes);

// The sites whose link is degraded now, each with whether that was told, as the file keeps
// them across runs (HistoryStore::keepText under DegradedKey).
inline constexpr const char* DegradedKey = "sites.degraded";
std::string degradedRecordText(const std::map<SiteKey, bool>& told);
std::map<SiteKey, bool> degradedFromRecord(const std::string& text);

// The kept state of each of `sites` that the file at `path` has changes of, read on a
// connection of its own; none when there is no such file or it cannot be read. A site Up
// at the end whose link was degraded then says so, and whether it was told.
std::map<SiteKey, KeptSiteState> readKeptStates(const std::string& path, const std::vector<SiteKey>& sites);

}  // namespace quorlan
