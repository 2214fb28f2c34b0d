/*
 * Applies a rules document to a site list, giving each row its group, tags, settings and parent,
 * along with the problems that show only against the list. resolveRules hands both to a Resolver,
 * whose run() works in passes: GroupIndex finds the first matching group of every row, unused
 * groups and entries are warned of, contextOf fills in settings and parents, and findCycles checks
 * the parent links. The passes share vectors indexed by row. A parent may stand further down the
 * list than its child, so the first pass must be complete before any context is built.
 */
#include "rules/RulesResolver.h"

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <set>

#include <re2/re2.h>
#include <re2/set.h>

#include "net/AddressText.h"
#include "rules/Selector.h"

namespace quorlan {

// Warnings do not count: a group that matches no listed site leaves this false.
bool ResolvedRules::hasErrors() const {
    return std::any_of(problems.begin(), problems.end(), [](const RulesProblem& p) { return p.error; });
}

// The address goes in as spelt, not lower-cased, so a lookup needs the spelling of the list. The
// separator keeps "ab" with "c" apart from "a" with "bc".
std::string siteRulesKey(std::string_view address, std::string_view location) {
    std::string key;
    key.reserve(address.size() + location.size() + 1);
    key.append(address);
    key += '\t';  // never part of an address
    key.append(location);
    return key;
}

namespace {

// Empty for any kind but IPv4 and IPv6; firstGroup then looks in no network for the site.
std::optional<IpAddress> numericAddress(const std::string& address) {
    const AddressText parsed = classifyAddress(address);
    if (parsed.kind == AddressText::Kind::IPv4 || parsed.kind == AddressText::Kind::IPv6) return parsed.address;
    return std::nullopt;
}

std::string networkKey(const IpAddress& address, int prefixLength) {
    std::string key(address.isV4() ? 4 : 16, '\0');
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int bits = std::clamp(prefixLength - static_cast<int>(i) * 8, 0, 8);
        key[i] = static_cast<char>(address.bytes[i] & static_cast<std::uint8_t>(0xFF00 >> bits));
    }
    return key;
}

// The groups' selectors arranged so that the first group of a site is found without
// trying every selector: addresses and networks are looked up, globs found by the first
// letters of their text before any wildcard, and the location's regular expressions run
// together as one set, in one pass over the location; a selector is only tried while it
// could still come before what was found.
class GroupIndex {
public:
    // Groups are added in ascending order, and the rest relies on it: try_emplace keeps the lowest
    // group, firstOf can stop early, and regexGroups_.front() is the lowest group with an
    // expression. The set must be compiled after its last Add and before any Match.
    explicit GroupIndex(const std::vector<GroupRule>& groups) : regexes_(regexOptions(), RE2::UNANCHORED) {
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const int group = static_cast<int>(g);
            for (const Selector& s : groups[g].match) add(group, s);
        }
        regexesReady_ = !regexGroups_.empty() && regexes_.Compile();
    }

    // The index of the first group that selects `site`, or -1.
    int firstGroup(const SiteFacts& site) const {
        // INT_MAX stands for "none yet", so that each step can only lower the result. The address
        // must be lower-case already, as the selectors' texts are.
        int best = INT_MAX;
        if (const auto it = exact_.find(site.address); it != exact_.end()) best = it->second;
        if (site.ip) {
            // One lookup for each distinct prefix length in use, however many networks share it.
            // The longest prefix has no precedence; the lowest group wins.
            for (const auto& [length, networks] : site.ip->isV4() ? v4_ : v6_) {
                const auto it = networks.find(networkKey(*site.ip, length));
                if (it != networks.end()) best = std::min(best, it->second);
            }
        }
        // Tries each beginning of the address a glob may be filed under, from the empty one, which
        // holds globs such as "*.lan", up to four letters. For "web1.lan" these are "", "w", "we",
        // "web" and "web1", so "web*" is found under "web".
        for (std::size_t k = 0; k <= std::min(site.address.size(), GlobKeyLength); ++k) {
            const auto it = globs_.find(site.address.substr(0, k));
            if (it != globs_.end()) best = firstOf(it->second, site, best);
        }
        best = firstOf(others_, site, best);
        // Running the set is skipped when even its lowest group could not come before the one
        // found.
        if (!regexGroups_.empty() && regexGroups_.front() < best) best = firstRegexGroup(site, best);
        return best == INT_MAX ? -1 : best;
    }

private:
    // The selector is pointed to, not copied, so the groups given to the constructor must outlive
    // the index and stay unchanged.
    struct Tried {
        int group;
        const Selector* selector;
    };
    // A glob is filed under at most this many letters of its text before any wildcard.
    static constexpr std::size_t GlobKeyLength = 4;

    // The same options as locationSelector uses, so that an expression means the same in the set
    // as on its own.
    static RE2::Options regexOptions() {
        RE2::Options options;
        options.set_log_errors(false);
        return options;
    }

    void add(int group, const Selector& s) {
        switch (s.kind) {
            case Selector::Kind::Address: exact_.try_emplace(s.text, group); break;
            case Selector::Kind::Cidr:
                (s.network.isV4() ? v4_ : v6_)[s.prefixLength].try_emplace(networkKey(s.network, s.prefixLength), group);
                break;
            case Selector::Kind::Glob: {
                // The backslash ends the literal part too, since fnmatch takes it as an escape and
                // not as a letter of the address. "server-*" is filed under "serv", "db?" under
                // "db".
                const std::size_t literal = std::min(s.text.find_first_of("*?[\\"), GlobKeyLength);
                globs_[s.text.substr(0, literal)].push_back({group, &s});
                break;
            }
            case Selector::Kind::Location:
                // Add numbers the accepted expressions from 0 and returns a negative value for a
                // refused one. Pushing a group only on success keeps regexGroups_ in step with
                // those numbers.
                if (regexes_.Add(re2::StringPiece(s.text), nullptr) >= 0)
                    regexGroups_.push_back(group);
                else
                    others_.push_back({group, &s});
                break;
            default: others_.push_back({group, &s}); break;
        }
    }

    // The first of `tried` (in group order) that selects the site before `best`.
    static int firstOf(const std::vector<Tried>& tried, const SiteFacts& site, int best) {
        for (const Tried& t : tried) {
            if (t.group >= best) break;
            if (selects(*t.selector, site)) return t.group;
        }
        return best;
    }

    int firstRegexGroup(const SiteFacts& site, int best) const {
        if (!regexesReady_) return best;
        std::vector<int> matched;
        if (!regexes_.Match(re2::StringPiece(site.location.data(), site.location.size()), &matched)) return best;
        // Several expressions may match at once, so the lowest of their groups is taken rather
        // than the first one reported.
        for (int m : matched) best = std::min(best, regexGroups_[static_cast<std::size_t>(m)]);
        return best;
    }

    std::unordered_map<std::string, int> exact_;
    std::map<int, std::unordered_map<std::string, int>> v4_, v6_;  // by prefix length
    std::unordered_map<std::string, std::vector<Tried>> globs_;    // by their first letters
    std::vector<Tried> others_;  // tags, and an expression the set would not take
    RE2::Set regexes_;
    std::vector<int> regexGroups_;  // the group of each expression of the set, in order
    bool regexesReady_ = false;
};

// Keeps the order of first appearance: adding b, c to a, b gives a, b, c.
void addTags(std::vector<std::string>& to, const std::vector<std::string>& tags) {
    for (const std::string& t : tags)
        if (std::find(to.begin(), to.end(), t) == to.end()) to.push_back(t);
}

class Resolver {
public:
    Resolver(const RulesDocument& doc, const std::vector<SiteEntry>& sites) : doc_(doc), sites_(sites) {}

    ResolvedRules run() {
        for (const GroupRule& g : doc_.groups) out_.groups.push_back(g.name);
        std::unordered_map<std::string, const SiteRule*> entries;
        // emplace keeps the first entry for an address. Keys are lower-cased like facts.address,
        // so an entry applies whatever its case, and to every row with that address, whatever the
        // location.
        for (const SiteRule& s : doc_.sites) entries.emplace(lowerCase(s.address), &s);

        const GroupIndex index(doc_.groups);
        groupOf_.assign(sites_.size(), -1);
        entryOf_.assign(sites_.size(), nullptr);
        std::set<const SiteRule*> used;
        std::vector<int> members(doc_.groups.size(), 0);
        static const std::vector<std::string> none;
        for (std::size_t i = 0; i < sites_.size(); ++i) {
            SiteFacts facts;
            facts.address = lowerCase(sites_[i].address);
            facts.ip = numericAddress(sites_[i].address);
            facts.location = sites_[i].location;
            const auto entry = entries.find(facts.address);
            entryOf_[i] = entry == entries.end() ? nullptr : entry->second;
            if (entryOf_[i]) used.insert(entryOf_[i]);
            // Only the entry's own tags can select a group; the group's tags are added later, in
            // contextOf, once the group is known.
            facts.tags = entryOf_[i] ? &entryOf_[i]->tags : &none;
            groupOf_[i] = index.firstGroup(facts);
            if (groupOf_[i] >= 0) ++members[static_cast<std::size_t>(groupOf_[i])];
            if (firstRowOf_.find(facts.address) == firstRowOf_.end()) firstRowOf_.emplace(facts.address, i);
            if (groupOf_[i] >= 0 && firstMemberOf_.find(groupOf_[i]) == firstMemberOf_.end())
                firstMemberOf_.emplace(groupOf_[i], i);
        }
        for (std::size_t g = 0; g < doc_.groups.size(); ++g)
            if (members[g] == 0)
                warn(doc_.groups[g].mark, "group '" + doc_.groups[g].name + "' matches no listed site");
        for (const SiteRule& s : doc_.sites)
            if (!used.contains(&s)) warn(s.mark, "'" + s.address + "' is not in the site list");
        checkMaintenanceGroups();

        parentOf_.assign(sites_.size(), -1);
        // contextOf also sets parentOf_, which findCycles reads, so the order matters. Rows with
        // the same address and location share a key, and emplace keeps the first one's context.
        for (std::size_t i = 0; i < sites_.size(); ++i) out_.sites.emplace(keyOf(i), contextOf(i));
        findCycles();
        // out_ is a member, so without std::move it would be copied. This empties the resolver:
        // run() is for a single call.
        return std::move(out_);
    }

private:
    std::string keyOf(std::size_t i) const { return siteRulesKey(sites_[i].address, sites_[i].location); }

    void warn(RulesMark at, std::string message) { out_.problems.push_back({at, false, std::move(message)}); }
    void error(RulesMark at, std::string message) {
        // A group's parent is resolved once for each member; it is told once.
        for (const RulesProblem& p : out_.problems)
            if (p.mark.line == at.line && p.mark.column == at.column && p.message == message) return;
        out_.problems.push_back({at, true, std::move(message)});
    }

    void checkMaintenanceGroups() {
        for (const MaintenanceRule& m : doc_.maintenance)
            for (const Selector& s : m.match)
                if (s.kind == Selector::Kind::Group &&
                    std::find(out_.groups.begin(), out_.groups.end(), s.text) == out_.groups.end())
                    error(s.mark, "no group is named '" + s.text + "'");
    }

    SiteContext contextOf(std::size_t i) {
        SiteContext c;
        const GroupRule* group = groupOf_[i] >= 0 ? &doc_.groups[static_cast<std::size_t>(groupOf_[i])] : nullptr;
        const SiteRule* entry = entryOf_[i];
        if (group) {
            c.group = group->name;
            c.groupLine = group->mark.line;
            addTags(c.tags, group->tags);
        }
        if (entry) addTags(c.tags, entry->tags);
        // A slot filled by none of the three stays empty, and its source stays TrovIni, the enum's
        // zero value.
        for (std::size_t k = 0; k < RuleSettingCount; ++k) {
            if (entry && entry->values[k]) {
                c.values[k] = entry->values[k];
                c.sources[k] = SettingSource::Site;
            } else if (group && group->values[k]) {
                c.values[k] = group->values[k];
                c.sources[k] = SettingSource::Group;
            } else if (doc_.defaults[k]) {
                c.values[k] = doc_.defaults[k];
                c.sources[k] = SettingSource::Defaults;
            }
        }
        // A parent in the site's entry replaces the group's entirely: if it cannot be resolved,
        // the site has no parent and the group's is not tried.
        if (entry && !entry->parent.empty()) {
            const auto parent = rowNamed(entry->parent, entry->parentMark);
            if (parent && *parent == i)
                error(entry->parentMark, "'" + entry->address + "' cannot be its own parent");
            else if (parent)
                parentOf_[i] = static_cast<int>(*parent);
        } else if (group && !group->parent.empty()) {
            const auto parent = rowNamed(group->parent, group->parentMark);
            // The member named as the group's parent is the one the others sit behind.
            if (parent && *parent != i) parentOf_[i] = static_cast<int>(*parent);
        }
        if (parentOf_[i] >= 0) c.parent = sites_[static_cast<std::size_t>(parentOf_[i])];
        return c;
    }

    // The row a parent's text names: a listed address or name, else a group's first member.
    std::optional<std::size_t> rowNamed(const std::string& text, RulesMark at) {
        if (const auto it = firstRowOf_.find(lowerCase(text)); it != firstRowOf_.end()) return it->second;
        for (std::size_t g = 0; g < doc_.groups.size(); ++g) {
            if (doc_.groups[g].name != text) continue;
            if (const auto it = firstMemberOf_.find(static_cast<int>(g)); it != firstMemberOf_.end()) return it->second;
            error(at, "parent '" + text + "' is a group without members");
            return std::nullopt;
        }
        error(at, "parent '" + text + "' is not in the site list");
        return std::nullopt;
    }

    // Walks each chain of parents once; a chain that comes back to a site on it is a cycle.
    void findCycles() {
        enum : char { Unseen, OnPath, Done };
        std::vector<char> state(sites_.size(), Unseen);
        for (std::size_t start = 0; start < sites_.size(); ++start) {
            std::vector<std::size_t> path;
            std::size_t at = start;
            while (state[at] == Unseen) {
                state[at] = OnPath;
                path.push_back(at);
                if (parentOf_[at] < 0) break;
                at = static_cast<std::size_t>(parentOf_[at]);
            }
            // A chain that ended at a site without a parent also stops on an OnPath site; the
            // second test tells it from a cycle.
            if (state[at] == OnPath && parentOf_[at] >= 0) reportCycle(path, at);
            for (std::size_t p : path) state[p] = Done;
        }
    }

    // The path may lead into the cycle from outside, so the chain starts at `back` and not at the
    // path's start.
    void reportCycle(const std::vector<std::size_t>& path, std::size_t back) {
        const auto from = std::find(path.begin(), path.end(), back);
        std::string chain;
        for (auto it = from; it != path.end(); ++it) chain += sites_[*it].address + " -> ";
        chain += sites_[back].address;
        const SiteRule* entry = entryOf_[back];
        const GroupRule* group =
            groupOf_[back] >= 0 ? &doc_.groups[static_cast<std::size_t>(groupOf_[back])] : nullptr;
        // The mark follows the precedence of contextOf: the entry's parent if it has one, else the
        // group's.
        const RulesMark at = entry && !entry->parent.empty() ? entry->parentMark : group ? group->parentMark : RulesMark{1, 1};
        error(at, "parents form a cycle: " + chain);
    }

    // Both are references, and entryOf_ points into the document, so both must outlive the
    // resolver.
    const RulesDocument& doc_;
    const std::vector<SiteEntry>& sites_;
    ResolvedRules out_;
    std::vector<int> groupOf_;
    std::vector<const SiteRule*> entryOf_;
    std::vector<int> parentOf_;
    std::unordered_map<std::string, std::size_t> firstRowOf_;  // lower-case address: its first row
    std::unordered_map<int, std::size_t> firstMemberOf_;       // group: its first row
};

}  // namespace

ResolvedRules resolveRules(const RulesDocument& document, const std::vector<SiteEntry>& sites) {
    return Resolver(document, sites).run();
}

}  // namespace quorlan
