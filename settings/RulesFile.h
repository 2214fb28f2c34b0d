#pragma once

#include <string>
#include <vector>

#include "rules/RulesReader.h"
#include "rules/SiteRules.h"
#include "sites/DatReader.h"
#include "sites/SiteGrid.h"
#include "state/ProgramState.h"

namespace quorlan {

inline constexpr const char* DefaultRulesFileName = "quorlan-rules.yaml";

// Where the rules file is: [Rules] File= of trov.ini, relative to trov.ini's folder, or
// quorlan-rules.yaml beside trov.ini. `named` when trov.ini names it: then a missing file
// is a problem, while a missing quorlan-rules.yaml only means no rules.
struct RulesFileLocation {
    std::string path;
    bool named = false;
    std::string namedAs = {};       // [Rules] File= as written, when named
    std::string settingsPath = {};  // the settings file that names it
};
// `named` is [Rules] File= as read from the settings file at `settingsPath`.
RulesFileLocation rulesFileLocation(const std::string& settingsPath, const std::string& named);

// A rules file as read; window-free and free of shared state, so it may be read away
// from the loop's thread.
struct RulesRead {
    RulesFileLocation location;
    bool present = false;   // a file is there and was read
    std::string readError;  // "<path>: <reason>" when it is named or there, and cannot be read
    RulesParse parse;
};
RulesRead readRulesFile(const RulesFileLocation& location);

// What applying a read to a list came to.
struct RulesApplied {
    std::vector<std::string> problems;  // "FILE:LINE:COLUMN: message", file problems first
    bool errors = false;
    bool warnings = false;
    bool put = false;  // the rules in force changed (new rules, or none now)
    // Said to the user when errors kept the rules in force: "" otherwise.
    std::string message;
};

// What keeps `read` from being used at all, as said to the user: for a file [Rules] File=
// names, in the shape of the settings file's other wrong values ("<trov.ini>: [Rules]
// File=x.yaml cannot be read (<why>); no rules are used instead"), `inForce` saying whether
// rules read before stay; "" when the file was read (its problems are its own lines).
std::string rulesReadProblem(const RulesRead& read, bool inForce);

// Resolves `read` over `sites`. Without errors the result goes in force (no file: no
// rules); with errors, or a file that cannot be read, what is in force stays.
RulesApplied applyRules(const RulesRead& read, const std::vector<SiteEntry>& sites, SiteRules& rules);
// The same with `resolved`, what resolveRules gave for the read over the list in use
// (empty when the file has errors), resolved elsewhere.
RulesApplied applyResolvedRules(const RulesRead& read, ResolvedRules resolved, SiteRules& rules);

// The sites of the grid's rows below its fixed rows, in row order.
std::vector<SiteEntry> listedSites(const SiteGrid& grid);

}  // namespace quorlan
