#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "monitor/MonitorEvents.h"

namespace quorlan {

// One alert as Alertmanager knows it: its name and its site make it one alert, so that
// every post of it, the resolving one included, carries the same labels.
struct AmAlert {
    std::string name;  // QuorlanSiteDown, QuorlanSiteDegraded
    SiteKey site;
    std::string group;   // the rules file's; "" until it is read
    std::string parent;  // the same
    std::string summary;
    std::string evidence;          // the last failure, as the notification shows it
    std::string path;              // the trace's verdict, once the trace has ended
    std::string behind;            // how many sites sit DOWN behind it; "" for none
    WallTime startsAt{};           // the outage's first failure
    std::optional<WallTime> endsAt;  // set once it ended: posted with that end
    bool operator==(const AmAlert&) const = default;
};

struct AmAlertKey {
    std::string name;
    SiteKey site;
    auto operator<=>(const AmAlertKey&) const = default;
};
inline AmAlertKey keyOf(const AmAlert& a) { return {a.name, a.site}; }

// How long a firing alert stays in effect after a post unless posted again. Posted every
// `AmRepostEvery`, an alert outlives three lost posts; one that is not posted again (the
// program is gone for good) ends by itself.
inline constexpr std::chrono::minutes AmFiringFor{4};
inline constexpr std::chrono::seconds AmRepostEvery{60};

// The JSON array POST /api/v2/alerts takes. Firing alerts end at `now` + AmFiringFor;
// ended ones at their end. Labels: alertname, address, location, group, parent, vantage,
// each left out while empty.
std::string alertsJson(const std::vector<AmAlert>& alerts, const std::string& vantage, WallTime now);

// The Alertmanager base URLs of a comma-separated setting, each with POST's path added:
// "http://am:9093, http://am2:9093/" gives ".../api/v2/alerts" for both. Blanks and empty
// items are dropped, and so is a repeat.
std::vector<std::string> alertmanagerPostUrls(const std::string& setting);

// The firing alerts (and ends not yet taken) as a text to keep across runs, and back; a
// text that is not one reads as none.
std::string firingRecordText(const std::vector<AmAlert>& firing);
std::vector<AmAlert> firingFromRecord(const std::string& text);

// RFC 3339 in UTC with milliseconds, as Alertmanager reads and writes times.
std::string rfc3339(WallTime t);

}  // namespace quorlan
