/*
 * Parses the text of a rules file into a RulesDocument and a list of problems. parseRules loads
 * the YAML, then hands each top-level section to its read function, which uses one shared Reader
 * to check keys and values and to record errors with their place. A wrong value or item is
 * recorded and reading goes on, so one pass can report many mistakes. The document may therefore
 * be partly filled when there are errors, and hasErrors tells whether it may be used. Checks stay
 * within the file; the site list is not consulted.
 */
#include "rules/RulesReader.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <map>

#include "rules/MaintenanceTimes.h"
#include "rules/Selector.h"

namespace quorlan {

// Warnings alone do not count as errors.
bool RulesParse::hasErrors() const {
    return std::any_of(problems.begin(), problems.end(), [](const RulesProblem& p) { return p.error; });
}

std::string problemLine(const std::string& file, const RulesProblem& problem) {
    return file + ":" + std::to_string(problem.mark.line) + ":" + std::to_string(problem.mark.column) + ": " +
           (problem.error ? "" : "warning: ") + problem.message;
}

namespace {

// yaml-cpp counts from 0.
RulesMark markOf(const YAML::Node& node, RulesMark fallback = {1, 1}) {
    const YAML::Mark m = node.Mark();
    // The fallback is returned as it is, so it must already count from 1.
    if (m.is_null() || m.line < 0) return fallback;
    return {m.line + 1, m.column + 1};
}

// Counts the single-letter insertions, deletions and replacements that turn `a` into `b`, keeping
// one row of the usual table: "timout" to "timeout" is 1, while two swapped letters cost 2.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // row[j] still holds the value for the shorter prefix of `a`. It is saved before being
            // overwritten, as the next column needs it as its diagonal.
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A map's entries by key, each key once, in the order written.
struct Entry {
    std::string key;
    RulesMark keyMark;
    YAML::Node value;
};

// Where a value was written; at its key when there is none, as yaml-cpp marks a missing
// value at the start of the next line.
RulesMark valueMark(const Entry& e) { return e.value.IsNull() ? e.keyMark : markOf(e.value, e.keyMark); }

// Collects problems and checks the shape of single entries. Its methods record an error and return
// what could be read, so callers go on without handling failures themselves.
class Reader {
public:
    std::vector<RulesProblem> problems;

    // Returns nothing, which lets a void caller write `return error(...)` to report and stop in
    // one statement.
    void error(RulesMark at, std::string message) { problems.push_back({at, true, std::move(message)}); }
    void warn(RulesMark at, std::string message) { problems.push_back({at, false, std::move(message)}); }

    // The entries of `map` whose keys are among `allowed`; every other key is an error.
    std::vector<Entry> entries(const YAML::Node& map, std::initializer_list<std::string_view> allowed,
                               const char* where) {
        std::vector<Entry> out;
        std::map<std::string, RulesMark> seen;
        for (auto it = map.begin(); it != map.end(); ++it) {
            // A key without a place of its own is reported where its map starts.
            const RulesMark at = markOf(it->first, markOf(map));
            if (!it->first.IsScalar()) {
                error(at, std::string("a key of ") + where + " must be a word");
                continue;
            }
            const std::string key = it->first.Scalar();
            // The first entry of a key is the one kept. This test precedes the one for unknown
            // keys, so a misspelt key written twice gives one unknown-key error and one duplicate
            // error.
            if (const auto first = seen.find(key); first != seen.end()) {
                error(at, "duplicate key '" + key + "' (first on line " + std::to_string(first->second.line) + ")");
                continue;
            }
            seen.emplace(key, at);
            if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
                error(at, unknownKey(key, allowed, where));
                continue;
            }
            out.push_back({key, at, it->second});
        }
        return out;
    }

    // An entry with nothing after its colon is null in YAML, not a scalar, so it is an error here;
    // a quoted empty text is a scalar and passes.
    std::optional<std::string> scalar(const Entry& e, const char* what) {
        if (e.value.IsScalar()) return e.value.Scalar();
        error(valueMark(e), "'" + e.key + "' must be " + what);
        return std::nullopt;
    }

    // Stores the value with its place, or records an error and leaves the slot as it was, so a
    // refused value acts as if it had not been given.
    void setting(const Entry& e, RuleSetting which, RuleValues& values) {
        const RuleSettingInfo& info = infoOf(which);
        const RulesMark at = valueMark(e);
        // A list, a map or a missing value is read as an empty text, which both branches below
        // refuse.
        const std::string text = e.value.IsScalar() ? e.value.Scalar() : std::string();
        if (which == RuleSetting::Notify) {
            // "TRUE" passes, since letter case is ignored, but "yes" and "1" do not.
            const std::string lower = lowerCase(text);
            if (lower != "true" && lower != "false") return error(at, "notify must be true or false");
            values[static_cast<std::size_t>(which)] = RuleValue{lower == "true" ? 1 : 0, at};
            return;
        }
        std::int32_t n = 0;
        // The number must be the whole text: for "5s" from_chars stops at the s, so `end` falls
        // short and the value is refused.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (!e.value.IsScalar() || text.empty() || ec != std::errc() || end != text.data() + text.size() ||
            n < info.min || n > info.max)
            return error(at, std::string(info.key) + " must be a whole number from " + std::to_string(info.min) +
                                 " to " + std::to_string(info.max) +
                                 (e.value.IsScalar() ? ", not '" + text + "'" : std::string()));
        values[static_cast<std::size_t>(which)] = RuleValue{n, at};
    }

    // A word or a list of words.
    std::vector<std::string> words(const Entry& e) {
        std::vector<std::string> out;
        const auto take = [&](const YAML::Node& n) {
            if (n.IsScalar() && !n.Scalar().empty()) {
                // A repeated word is dropped without a message; the first one keeps its place.
                if (std::find(out.begin(), out.end(), n.Scalar()) == out.end()) out.push_back(n.Scalar());
            } else {
                error(markOf(n, e.keyMark), "each of '" + e.key + "' must be a word");
            }
        };
        // A lone word is treated as a list of one.
        if (e.value.IsSequence())
            for (const YAML::Node& n : e.value) take(n);
        else
            take(e.value);
        return out;
    }

    // Reads one selector or a list of them. One that cannot be read is reported and left out, and
    // the others are kept. `inGroup` is true for a group's match, where naming a group is refused.
    std::vector<Selector> selectors(const Entry& e, bool inGroup) {
        std::vector<Selector> out;
        const auto take = [&](const YAML::Node& n) {
            if (auto s = selector(n, e.keyMark, inGroup)) out.push_back(std::move(*s));
        };
        if (e.value.IsSequence())
            for (const YAML::Node& n : e.value) take(n);
        else
            take(e.value);
        if (out.empty() && !e.value.IsSequence() && e.value.IsNull())
            error(valueMark(e), "'match' names no site");
        return out;
    }

private:
    std::string unknownKey(const std::string& key, std::initializer_list<std::string_view> allowed,
                           const char* where) {
        std::string message = "unknown key '" + key + "' in " + where;
        std::string_view best;
        // The comparison is strict, so a distance of 1 or 2 earns a suggestion and 3 does not.
        // Between equal distances the key listed first wins.
        std::size_t bestDistance = 3;  // a slip of a letter or two
        for (std::string_view k : allowed)
            if (const std::size_t d = editDistance(key, k); d < bestDistance) {
                best = k;
                bestDistance = d;
            }
        if (!best.empty()) message += " (did you mean '" + std::string(best) + "'?)";
        return message;
    }

    // Turns one YAML node into a selector. Each branch fills either `s` or `why`, and the common
    // end reports `why` when there is no selector, so a new kind needs no error handling of its
    // own.
    std::optional<Selector> selector(const YAML::Node& n, RulesMark fallback, bool inGroup) {
        const RulesMark at = markOf(n, fallback);
        std::string why;
        std::optional<Selector> s;
        if (n.IsScalar()) {
            s = textSelector(n.Scalar(), why);
        } else if (n.IsMap() && n.size() == 1) {
            const auto it = n.begin();
            // A key that is not a word becomes an empty kind, which ends as an unknown selector.
            const std::string kind = it->first.IsScalar() ? it->first.Scalar() : std::string();
            // Tested before the kinds, as each of them reads the value as a text.
            if (!it->second.IsScalar()) {
                why = "'" + kind + "' must be followed by a text";
            } else if (kind == "location") {
                s = locationSelector(it->second.Scalar(), why);
            } else if (kind == "group" || kind == "tag") {
                // A maintenance window may name a group, so the refusal depends on `inGroup`.
                if (kind == "group" && inGroup) {
                    why = "a group's match cannot name a group: a site belongs to the first group that matches it";
                } else {
                    s.emplace();
                    s->kind = kind == "group" ? Selector::Kind::Group : Selector::Kind::Tag;
                    s->text = it->second.Scalar();
                }
            } else {
                why = "unknown selector '" + kind + "' (location, group or tag)";
            }
        } else {
            why = "a selector is an address, a name, a network, a glob, or one of {location: REGEX}, "
                  "{group: NAME}, {tag: NAME}";
        }
        if (!s) {
            error(at, why);
            return std::nullopt;
        }
        // The place is set here for all kinds, since the functions that build a selector from a
        // text are not given it.
        s->mark = at;
        return s;
    }
};


// The result tells whether the key is a setting, not whether its value was good: a bad value is
// reported and still gives true, so the caller does not try the key as something else.
bool readSetting(Reader& r, const Entry& e, RuleValues& values) {
    const auto which = ruleSettingNamed(e.key);
    if (!which) return false;
    r.setting(e, *which, values);
    return true;
}

void readDefaults(Reader& r, const Entry& top, RulesDocument& doc) {
    // A section heading with nothing under it counts as left out, not as a mistake; the other
    // sections do the same.
    if (top.value.IsNull()) return;
    if (!top.value.IsMap()) return r.error(valueMark(top), "'defaults' must hold settings");
    // These keys repeat those of kRuleSettings, as do the lists for groups and sites. A setting
    // missing from a list is refused there as an unknown key, and a key listed here but not in the
    // table would be passed over in silence.
    for (const Entry& e : r.entries(top.value, {"down_after", "up_after", "loss_warn", "rtt_warn", "timeout", "echoes", "notify"}, "defaults")) readSetting(r, e, doc.defaults);
}

// A template because GroupRule and SiteRule have the same parent, parentMark and tags members but
// no common base.
template <typename Rule>
void readParentAndTags(Reader& r, const Entry& e, Rule& rule) {
    if (e.key == "parent") {
        if (auto p = r.scalar(e, "an address, a name or a group's name")) {
            rule.parent = *p;
            // Kept with the parent so that a later check of the name can point at the place where
            // it was written.
            rule.parentMark = valueMark(e);
        }
    } else if (e.key == "tags") {
        rule.tags = r.words(e);
    }
}

void readGroups(Reader& r, const Entry& top, RulesDocument& doc) {
    if (top.value.IsNull()) return;
    if (!top.value.IsSequence()) return r.error(valueMark(top), "'groups' must be a list");
    // Line of the first group of each name. Names are compared exactly, so "Core" and "core" are
    // two groups.
    std::map<std::string, int> names;
    for (const YAML::Node& item : top.value) {
        const RulesMark at = markOf(item, top.keyMark);
        if (!item.IsMap()) {
            r.error(at, "each group must be a map with a name and a match");
            continue;
        }
        GroupRule g;
        g.mark = at;
        // Records that the key is there, not that it could be read, so a match with a bad selector
        // is not also reported as missing.
        bool matched = false;
        for (const Entry& e : r.entries(item, {"name", "match", "parent", "tags", "down_after", "up_after",
                                               "loss_warn", "rtt_warn", "timeout", "echoes", "notify"},
                                        "a group")) {
            if (e.key == "name") {
                if (auto name = r.scalar(e, "a text")) g.name = *name;
            } else if (e.key == "match") {
                matched = true;
                g.match = r.selectors(e, true);
            } else if (!readSetting(r, e, g.values)) {
                readParentAndTags(r, e, g);
            }
        }
        // Covers a missing, an empty and an unreadable name alike. The group is dropped, as
        // nothing could refer to it or tell it apart.
        if (g.name.empty()) {
            r.error(at, "a group needs a name");
            continue;
        }
        if (const auto first = names.find(g.name); first != names.end()) {
            r.error(at, "a second group named '" + g.name + "' (first on line " + std::to_string(first->second) + ")");
            continue;
        }
        names.emplace(g.name, at.line);
        // Unlike a group without a name, this one stays in the document, so its name is still
        // taken when a later group repeats it.
        if (!matched) r.error(at, "group '" + g.name + "' has no match");
        doc.groups.push_back(std::move(g));
    }
}

void readSites(Reader& r, const Entry& top, RulesDocument& doc) {
    if (top.value.IsNull()) return;
    if (!top.value.IsSequence()) return r.error(valueMark(top), "'sites' must be a list");
    std::map<std::string, int> addresses;
    for (const YAML::Node& item : top.value) {
        const RulesMark at = markOf(item, top.keyMark);
        if (!item.IsMap()) {
            r.error(at, "each site must be a map with an address");
            continue;
        }
        SiteRule s;
        s.mark = at;
        for (const Entry& e : r.entries(item, {"address", "parent", "tags", "down_after", "up_after", "loss_warn",
                                               "rtt_warn", "timeout", "echoes", "notify"},
                                        "a site")) {
            if (e.key == "address") {
                if (auto a = r.scalar(e, "an address or a name")) s.address = *a;
            } else if (!readSetting(r, e, s.values)) {
                readParentAndTags(r, e, s);
            }
        }
        if (s.address.empty()) {
            r.error(at, "a site needs an address");
            continue;
        }
        // Addresses are compared in lower case, so "Router1" and "router1" clash, while the rule
        // keeps the text as written.
        const std::string key = lowerCase(s.address);
        if (const auto first = addresses.find(key); first != addresses.end()) {
            r.error(at, "a second entry for '" + s.address + "' (first on line " + std::to_string(first->second) + ")");
            continue;
        }
        addresses.emplace(key, at.line);
        doc.sites.push_back(std::move(s));
    }
}

// Checks that a window is either recurring ('every' with 'for') or single ('from' with 'until'); a
// null pointer means the key was not given. The texts are stored in `m` even when they turn out
// wrong, so a stored text is not proof of a valid one.
void checkWhen(Reader& r, const Entry* every, const Entry* duration, const Entry* from, const Entry* until,
               RulesMark at, MaintenanceRule& m) {
    if (every && from) return r.error(every->keyMark, "a window is either 'every' with 'for' or 'from' with 'until'");
    // One of the pair is enough to take the window for a recurring one, so a lone 'for' is told
    // that it lacks 'every'.
    if (every || duration) {
        if (!every || !duration) return r.error(at, "'every' needs 'for', and 'for' needs 'every'");
        if (auto text = r.scalar(*every, "cron's five fields")) {
            m.every = *text;
            if (std::string why = cronProblem(*text); !why.empty()) r.error(valueMark(*every), why);
        }
        if (auto text = r.scalar(*duration, "a duration such as 2h or 90m")) {
            m.duration = *text;
            if (const auto seconds = durationSeconds(*text); !seconds)
                r.error(valueMark(*duration),
                        "'" + *text + "' is not a duration such as 2h, 90m or 1h30m");
            else if (*seconds > kLongestHoldSeconds)
                r.error(valueMark(*duration), "'" + *text + "' is longer than 90 days, the longest a window may last");
        }
        return;
    }
    if (!from || !until) return r.error(at, "a window needs 'every' with 'for', or 'from' with 'until'");
    // Stores the text and gives its seconds, or reports why there are none. Both ends are read
    // before they are compared, so two bad times give two errors.
    const auto time = [&](const Entry& e, std::string& out) -> std::optional<std::int64_t> {
        auto text = r.scalar(e, "a date and time");
        if (!text) return std::nullopt;
        out = *text;
        auto t = isoTimeSeconds(*text);
        if (!t) r.error(valueMark(e), "'" + *text + "' is not an ISO 8601 time such as 2027-01-10T22:00Z");
        return t;
    };
    const auto start = time(*from, m.from);
    const auto end = time(*until, m.until);
    // Equal times are refused too, as the window would be empty. The comparison needs both ends,
    // so one bad time does not bring a second error here.
    if (start && end && *end <= *start) r.error(valueMark(*until), "'until' is not after 'from'");
    // A window the monitor would not hold must not pass as read.
    if (start && end && *end - *start > kLongestHoldSeconds)
        r.error(valueMark(*until), "'until' is more than 90 days after 'from', the longest a window may last");
}

void readMaintenance(Reader& r, const Entry& top, RulesDocument& doc) {
    if (top.value.IsNull()) return;
    if (!top.value.IsSequence()) return r.error(valueMark(top), "'maintenance' must be a list");
    for (const YAML::Node& item : top.value) {
        const RulesMark at = markOf(item, top.keyMark);
        if (!item.IsMap()) {
            r.error(at, "each maintenance window must be a map");
            continue;
        }
        MaintenanceRule m;
        m.mark = at;
        // Kept in a named variable because find() hands out pointers into it, which checkWhen
        // still uses; it must not be changed or destroyed before that call returns.
        const std::vector<Entry> es =
            r.entries(item, {"name", "match", "every", "for", "from", "until", "reason"}, "a maintenance window");
        const auto find = [&](std::string_view key) -> const Entry* {
            const auto it = std::find_if(es.begin(), es.end(), [key](const Entry& e) { return e.key == key; });
            return it == es.end() ? nullptr : &*it;
        };
        // When the value is not a text, scalar has already reported it and the name stays empty.
        if (const Entry* e = find("name")) m.name = r.scalar(*e, "a text").value_or("");
        if (const Entry* e = find("reason")) m.reason = r.scalar(*e, "a text").value_or("");
        if (const Entry* e = find("match"))
            m.match = r.selectors(*e, false);
        else
            r.error(at, "a maintenance window needs a match");
        // `at` is the start of the window, the place for errors about a missing key, which has no
        // place of its own.
        checkWhen(r, find("every"), find("for"), find("from"), find("until"), at, m);
        // Added even when a check failed; the recorded errors are what tells the caller that the
        // window is not valid.
        doc.maintenance.push_back(std::move(m));
    }
}

}  // namespace

RulesProblem tooLargeProblem() {
    return {{1, 1}, true, "the file is larger than " + std::to_string(MaxRulesFileBytes / (1024 * 1024)) +
                              " MiB; it is not read"};
}

// Gives the document and its problems together and turns YAML exceptions into problems. An empty
// file, or one with nothing but comments, gives an empty document without problems.
RulesParse parseRules(std::string_view text) {
    RulesParse out;
    Reader r;
    // Tested before loading, so a text over the limit costs no parsing.
    if (text.size() > MaxRulesFileBytes) {
        out.problems.push_back(tooLargeProblem());
        return out;
    }
    YAML::Node root;
    try {
        root = YAML::Load(std::string(text));
    } catch (const YAML::Exception& e) {
        // yaml-cpp counts lines and columns from 0 here too, while a RulesMark counts from 1.
        r.error({e.mark.line + 1, e.mark.column + 1}, e.msg);
        out.problems = std::move(r.problems);
        return out;
    }
    // Walking the loaded tree can throw as well. What was read up to then stays in the document,
    // and the exception joins the problems found before it.
    try {
        if (root.IsNull()) return out;
        if (!root.IsMap()) {
            r.error(markOf(root), "the rules file must be a map of defaults, groups, sites and maintenance");
        } else {
            // entries() gives a key at most once, so a section is read at most once and cannot be
            // filled from two places.
            for (const Entry& e : r.entries(root, {"defaults", "groups", "sites", "maintenance"}, "the rules file")) {
                if (e.key == "defaults") readDefaults(r, e, out.document);
                if (e.key == "groups") readGroups(r, e, out.document);
                if (e.key == "sites") readSites(r, e, out.document);
                if (e.key == "maintenance") readMaintenance(r, e, out.document);
            }
        }
    } catch (const YAML::Exception& e) {
        r.error({e.mark.line + 1, e.mark.column + 1}, e.msg);
    }
    // Placed after the catch, so problems are handed over whether the walk finished or was cut
    // short.
    out.problems = std::move(r.problems);
    return out;
}

}  // namespace quorlan
