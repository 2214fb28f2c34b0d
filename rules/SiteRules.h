#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rules/RuleSettings.h"
#include "rules/RulesResolver.h"
#include "state/ProgramState.h"

namespace quorlan {

// The rules in force: for every listed site its group, tags, parent and settings. Both
// programs hold one (MonitorSession::rules()); the cycle, the lanes, the recorder and the
// probe read each site's settings here, and whatever else shows or tells a site's context
// (the window's grouped view, the metrics' info series, alerts) reads it here too.
//
//   contextOf(address, location)   the site's SiteContext: group ("" for none), tags,
//                                  parent (the SiteEntry of the listed site it sits
//                                  behind; an empty address for none); null for a site
//                                  the rules say nothing of (and always without rules)
//   settingsOf(address, location)  its settings in effect: site > group > defaults >
//                                  trov.ini's values of this moment
//   groups()                       the groups' names in the file's order
//   subscribe(listener)            told after each change of the rules in force: a new or
//                                  edited rules file, or a site list they were applied to
//                                  again; returns an id for unsubscribe
//
// A change comes on the loop's thread, and listeners run there, after the new rules are
// in place. With no rules file everything reads as trov.ini alone.
class SiteRules {
public:
    explicit SiteRules(const MonitorSettings& ini) : ini_(ini) {}
    SiteRules(const SiteRules&) = delete;
    SiteRules& operator=(const SiteRules&) = delete;

    const SiteContext* contextOf(std::string_view address, std::string_view location) const;
    SiteSettings settingsOf(std::string_view address, std::string_view location) const;
    const std::vector<std::string>& groups() const { return rules_.groups; }
    // The file whose rules are in force; "" while none are.
    const std::string& file() const { return file_; }
    bool inForce() const { return !file_.empty(); }

    using Listener = std::function<void()>;
    std::size_t subscribe(Listener listener);
    void unsubscribe(std::size_t id);

    // Puts `rules`, read from `file`, in force and tells every listener.
    void put(ResolvedRules rules, std::string file);
    // No rules from now on: trov.ini alone. Listeners are told when rules were in force.
    void clear();

private:
    void tell();

    const MonitorSettings& ini_;
    ResolvedRules rules_;
    std::string file_;
    std::map<std::size_t, Listener> listeners_;
    std::size_t nextId_ = 1;
};

// The settings of a site: those `rules` give it, trov.ini's alone when there are none.
SiteSettings settingsFor(const SiteRules* rules, const MonitorSettings& ini, std::string_view address,
                         std::string_view location);

}  // namespace quorlan
