#pragma once

#include <map>
#include <optional>
#include <string>

#include "state/SiteStatus.h"

namespace quorlan {

// What the user has been told of each site, so that a hold keeps back only the start of a
// fault, never its end: a change inside a hold is not told, except a recovery of a DOWN that
// was told; when the hold ends, a site whose status is not what was last told is told once.
// So a site DOWN and back inside a window is never told, and one still DOWN after it is told
// at its end.
class HeldNews {
public:
    // A change of a site's status; `held` whether a hold covers the site now. True: tell it.
    bool judge(const std::string& site, SiteStatus to, bool held);
    // The site's hold is over: the status to tell now, if the user last heard otherwise.
    std::optional<SiteStatus> released(const std::string& site);
    // A site no longer on the list.
    void forget(const std::string& site);

private:
    struct Site {
        SiteStatus now = SiteStatus::NotVisited;
        SiteStatus told = SiteStatus::NotVisited;  // NotVisited: nothing told, as good as Up
    };
    std::map<std::string, Site> sites_;
};

}  // namespace quorlan
