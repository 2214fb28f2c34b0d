/*
 * Holds one set of resolved rules and works out a site's context and settings from it on demand,
 * so whoever asks again after a change gets the new values. put() and clear() swap the set first
 * and tell the listeners last, which lets a listener read the new rules from inside its call.
 */
#include "rules/SiteRules.h"

namespace quorlan {

// The pointer leads into rules_, so it must not be kept past the next put() or clear().
const SiteContext* SiteRules::contextOf(std::string_view address, std::string_view location) const {
    if (rules_.sites.empty()) return nullptr;
    const auto it = rules_.sites.find(siteRulesKey(address, location));
    return it == rules_.sites.end() ? nullptr : &it->second;
}

SiteSettings SiteRules::settingsOf(std::string_view address, std::string_view location) const {
    const SiteContext* context = contextOf(address, location);
    return settingsOver(ini_, context ? context->values : RuleValues{});
}

std::size_t SiteRules::subscribe(Listener listener) {
    const std::size_t id = nextId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void SiteRules::unsubscribe(std::size_t id) { listeners_.erase(id); }

void SiteRules::put(ResolvedRules rules, std::string file) {
    rules_ = std::move(rules);
    file_ = std::move(file);
    tell();
}

void SiteRules::clear() {
    // Read before file_ is emptied, because inForce() goes by file_.
    const bool had = inForce();
    rules_ = {};
    file_.clear();
    if (had) tell();
}

void SiteRules::tell() {
    // A listener may unsubscribe itself or another while it is told.
    std::vector<std::size_t> ids;
    for (const auto& [id, listener] : listeners_) ids.push_back(id);
    // Looked up again by id, so a listener removed by an earlier one is skipped.
    for (std::size_t id : ids)
        if (const auto it = listeners_.find(id); it != listeners_.end()) it->second();
}

SiteSettings settingsFor(const SiteRules* rules, const MonitorSettings& ini, std::string_view address,
                         std::string_view location) {
    return rules ? rules->settingsOf(address, location) : settingsOver(ini, {});
}

}  // namespace quorlan
