#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rules/SiteRules.h"
#include "sites/SiteKey.h"

namespace quorlan {

// The listed site another sits behind.
struct SiteParent {
    SiteKey site;
    std::string name;             // its location, or its address when it has none
    bool learned = false;         // read from the usual path, not named in the rules file
    std::int64_t learnedAt = 0;   // learned: when that path was traced, seconds since the epoch
};

// Every listed site's parent: the one the rules file names; else the nearest listed site
// whose address is a hop of the site's usual path (a router is listed by the address it
// answers time exceeded from, the interface facing us). Rebuilt at every list load and
// every change of the rules, and whenever a usual path comes in.
//
//   setSites(sites)                     the list as loaded, in its order (the first of two
//                                       sites on one address is the parent)
//   setUsualPath(site, hops, at)        the hop addresses of the site's latest usual path,
//                                       nearest to us first, traced at `at`
//   parentOf(site)                      its parent, if any
//   childrenOf(parent)                  the sites whose parent it is, in list order
//   subscribe(listener)                 told after a change of any site's parent
class SiteParents {
public:
    explicit SiteParents(SiteRules& rules);
    ~SiteParents();
    SiteParents(const SiteParents&) = delete;
    SiteParents& operator=(const SiteParents&) = delete;

    void setSites(std::vector<SiteKey> sites);
    void setUsualPath(const SiteKey& site, std::vector<std::string> hopAddresses, std::int64_t atSeconds);
    std::optional<SiteParent> parentOf(const SiteKey& site) const;
    std::vector<SiteKey> childrenOf(const SiteKey& parent) const;
    // The hop addresses of the site's latest usual path, nearest to us first; none when unknown.
    const std::vector<std::string>* usualPathOf(const SiteKey& site) const;
    // Whether any site has a parent now.
    bool any() const { return !parents_.empty(); }

    using Listener = std::function<void()>;
    std::size_t subscribe(Listener listener);
    void unsubscribe(std::size_t id);

    // Works every parent out again (the rules' listener does it).
    void rebuild();

private:
    struct UsualPath {
        std::vector<std::string> hops;
        std::int64_t at = 0;
    };

    std::optional<SiteParent> namedParent(const SiteKey& site) const;
    std::optional<SiteParent> learnedParent(const SiteKey& site) const;
    bool leadsBackTo(const SiteKey& site, const SiteKey& from, const std::map<SiteKey, SiteParent>& parents) const;
    void addChild(std::vector<SiteKey>& children, const SiteKey& child) const;
    void tell();

    SiteRules& rules_;
    std::size_t rulesListener_ = 0;
    std::vector<SiteKey> sites_;
    std::map<SiteKey, std::size_t> rowOf_;             // each site's place in the list
    std::map<std::string, std::size_t> byAddress_;     // address in lower case: its first site
    std::map<SiteKey, UsualPath> paths_;
    std::map<SiteKey, SiteParent> parents_;
    std::map<SiteKey, std::vector<SiteKey>> children_;
    std::map<std::size_t, Listener> listeners_;
    std::size_t nextId_ = 1;
};

}  // namespace quorlan
