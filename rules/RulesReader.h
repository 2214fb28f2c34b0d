#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "rules/RulesDocument.h"

namespace quorlan {

struct RulesParse {
    RulesDocument document;
    std::vector<RulesProblem> problems;  // in the order found, mostly the file's
    bool hasErrors() const;
};

// A rules file larger than this is refused unread: its nodes would take many times its
// size in memory, and a list of 10,000 sites with rules for each needs well under 1 MiB.
inline constexpr std::size_t MaxRulesFileBytes = 4 * 1024 * 1024;

// Reads the YAML text of a rules file: `defaults`, `groups`, `sites` and `maintenance`,
// each value checked (ranges as on the Setup page, selectors, cron, times). Unknown and
// duplicate keys are errors, so that a misspelt key never passes silently. The empty
// text is a file without rules.
RulesParse parseRules(std::string_view text);

// What parseRules says of a text over MaxRulesFileBytes.
RulesProblem tooLargeProblem();

}  // namespace quorlan
