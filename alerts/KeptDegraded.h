#pragma once

#include <functional>
#include <map>
#include <string>

#include "monitor/MonitorEvents.h"
#include "planned/PlannedNews.h"

namespace quorlan {

// Keeps the sites whose link is degraded, and whether each was told, for the next run: a
// link still degraded after a restart is then not told again. Every change of the set is
// handed to `keep` as the whole record (history/KeptState's text).
class KeptDegraded : public MonitorEventListener {
public:
    KeptDegraded(std::function<void(std::string)> keep, const PlannedNews* planned);

    // What the last run left: links not judged again yet stay in the record.
    void takeKeptStates(const std::map<SiteKey, KeptSiteState>& kept);
    void onDegradedChange(const DegradedChange& change) override;

private:
    std::function<void(std::string)> keep_;
    const PlannedNews* planned_;
    std::map<SiteKey, bool> told_;
};

}  // namespace quorlan
