/*
 * Works out the parent of each listed site, from the rules or from its usual path, and keeps the
 * reverse map of children in step with it. rebuild() does this for the whole list when the list or
 * the rules change; setUsualPath() does it for a single site. Listeners run last, when both maps
 * agree, and only if a parent or its trace time changed. The list has to be set first, since paths
 * of unlisted sites are ignored.
 */
#include "causes/SiteParents.h"

#include <algorithm>

#include "rules/Selector.h"

namespace quorlan {

namespace {

std::string nameOf(const SiteKey& site) { return site.location.empty() ? site.address : site.location; }

// Both maps are sorted by key, so equal ones match entry by entry. The name isn't compared, as it
// is worked out from the parent's key.
bool sameParents(const std::map<SiteKey, SiteParent>& a, const std::map<SiteKey, SiteParent>& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || i->second.site != j->second.site || i->second.learned != j->second.learned ||
            i->second.learnedAt != j->second.learnedAt)
            return false;
    return true;
}

}  // namespace

// The listener holds `this`, so the destructor has to unsubscribe it, and `rules` must outlive
// this object.
SiteParents::SiteParents(SiteRules& rules) : rules_(rules) {
    rulesListener_ = rules_.subscribe([this] { rebuild(); });
}

SiteParents::~SiteParents() { rules_.unsubscribe(rulesListener_); }

void SiteParents::setSites(std::vector<SiteKey> sites) {
    sites_ = std::move(sites);
    rowOf_.clear();
    byAddress_.clear();
    for (std::size_t i = 0; i < sites_.size(); ++i) {
        // try_emplace leaves an existing entry alone, so the first of several sites on one address
        // keeps it.
        rowOf_.try_emplace(sites_[i], i);
        byAddress_.try_emplace(lowerCase(sites_[i].address), i);
    }
    // Paths of sites no longer listed would never be asked for again.
    std::map<SiteKey, UsualPath> kept;
    for (const SiteKey& site : sites_)
        if (auto it = paths_.find(site); it != paths_.end()) kept.emplace(site, std::move(it->second));
    paths_.swap(kept);
    rebuild();
}

void SiteParents::setUsualPath(const SiteKey& site, std::vector<std::string> hopAddresses, std::int64_t atSeconds) {
    if (!rowOf_.contains(site)) return;
    paths_[site] = UsualPath{std::move(hopAddresses), atSeconds};
    // One site's path changes one learned parent: ten thousand paths coming in one by one
    // must not work the whole list out each time.
    if (namedParent(site)) return;
    std::optional<SiteParent> parent = learnedParent(site);
    // The site's old entry may still be in parents_, but it can't mislead the check: the walk
    // stops on reaching the site, before following that entry.
    if (parent && leadsBackTo(site, parent->site, parents_)) parent.reset();
    const auto old = parents_.find(site);
    if (old == parents_.end() && !parent) return;
    if (old != parents_.end()) {
        // The same parent from a newer trace goes on, because its learnedAt is shown to users and
        // counts as a change.
        if (parent && old->second.site == parent->site && old->second.learnedAt == parent->learnedAt) return;
        auto& siblings = children_[old->second.site];
        std::erase(siblings, site);
        if (siblings.empty()) children_.erase(old->second.site);
        // Erased last: the lines above still read the old parent's key through `old`.
        parents_.erase(old);
    }
    if (parent) {
        addChild(children_[parent->site], site);
        parents_.emplace(site, std::move(*parent));
    }
    tell();
}

void SiteParents::addChild(std::vector<SiteKey>& children, const SiteKey& child) const {
    const std::size_t row = rowOf_.at(child);
    // Children are kept by their place in the list: one from row 5 goes between those from rows 2
    // and 7. Every site here has to be listed, since rowOf_.at() throws for an unknown one.
    const auto at = std::lower_bound(children.begin(), children.end(), row,
                                     [this](const SiteKey& c, std::size_t r) { return rowOf_.at(c) < r; });
    children.insert(at, child);
}

void SiteParents::tell() {
    // A copy, so that a listener may subscribe or unsubscribe while being called without upsetting
    // the loop.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) listener();
}

std::optional<SiteParent> SiteParents::parentOf(const SiteKey& site) const {
    const auto it = parents_.find(site);
    if (it == parents_.end()) return std::nullopt;
    return it->second;
}

const std::vector<std::string>* SiteParents::usualPathOf(const SiteKey& site) const {
    const auto it = paths_.find(site);
    return it == paths_.end() ? nullptr : &it->second.hops;
}

std::vector<SiteKey> SiteParents::childrenOf(const SiteKey& parent) const {
    const auto it = children_.find(parent);
    return it == children_.end() ? std::vector<SiteKey>{} : it->second;
}

std::size_t SiteParents::subscribe(Listener listener) {
    listeners_.emplace(nextId_, std::move(listener));
    // Ids start at 1 and aren't reused after an unsubscribe.
    return nextId_++;
}

void SiteParents::unsubscribe(std::size_t id) { listeners_.erase(id); }

std::optional<SiteParent> SiteParents::namedParent(const SiteKey& site) const {
    const SiteContext* context = rules_.contextOf(site.address, site.location);
    if (!context || context->parent.address.empty()) return std::nullopt;
    SiteParent parent;
    parent.site = SiteKey{context->parent.address, context->parent.location};
    parent.name = nameOf(parent.site);
    return parent;
}

std::optional<SiteParent> SiteParents::learnedParent(const SiteKey& site) const {
    const auto path = paths_.find(site);
    if (path == paths_.end()) return std::nullopt;
    const std::string own = lowerCase(site.address);
    const std::vector<std::string>& hops = path->second.hops;
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        const std::string address = lowerCase(*hop);
        if (address.empty() || address == own) continue;
        const auto listed = byAddress_.find(address);
        if (listed == byAddress_.end()) continue;
        SiteParent parent;
        parent.site = sites_[listed->second];
        parent.name = nameOf(parent.site);
        parent.learned = true;
        parent.learnedAt = path->second.at;
        return parent;
    }
    return std::nullopt;
}

// Paths that disagree (A's path passes B, B's passes A) must not make sites each other's
// parents: whoever sits behind a failed parent would then never be told.
bool SiteParents::leadsBackTo(const SiteKey& site, const SiteKey& from,
                              const std::map<SiteKey, SiteParent>& parents) const {
    SiteKey at = from;
    // A chain through N parents without a loop visits at most N + 1 sites, which is what this
    // bound allows. Running out of steps therefore means a loop not containing `site`, and the
    // true returned below refuses that parent as well.
    for (std::size_t steps = 0; steps <= parents.size(); ++steps) {
        if (at == site) return true;
        const auto up = parents.find(at);
        if (up == parents.end()) return false;
        at = up->second.site;
    }
    return true;
}

void SiteParents::rebuild() {
    std::map<SiteKey, SiteParent> parents;
    // Learned parents wait until every named one is in, so that a named parent wins whichever row
    // it is on. They are then admitted in list order: if A's path passes B and B's passes A, with
    // A listed first, A gets B as its parent and B gets none.
    std::vector<std::pair<SiteKey, SiteParent>> learned;
    for (const SiteKey& site : sites_) {
        if (auto named = namedParent(site))
            parents.emplace(site, std::move(*named));
        else if (auto fromPath = learnedParent(site))
            learned.emplace_back(site, std::move(*fromPath));
    }
    // Named parents are free of cycles (the rules check it); a learned one that would close
    // one is left out.
    for (auto& [site, parent] : learned)
        if (!leadsBackTo(site, parent.site, parents)) parents.emplace(site, std::move(parent));

    // Going through sites_ rather than `parents`, which is sorted by key, puts each parent's
    // children in list order, the order addChild() relies on.
    std::map<SiteKey, std::vector<SiteKey>> children;
    for (const SiteKey& site : sites_)
        if (const auto it = parents.find(site); it != parents.end()) children[it->second.site].push_back(site);

    // Compared before the swap, after which `parents` holds the old entries.
    const bool changed = !sameParents(parents, parents_);
    parents_.swap(parents);
    children_.swap(children);
    if (changed) tell();
}

}  // namespace quorlan
