#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/SilenceTable.h"
#include "planned/Hold.h"

namespace quorlan {

// A reason or an author is one line of text a notification, a tooltip and an export can
// carry as it is: at most this many bytes of UTF-8.
inline constexpr std::size_t kLongestHoldText = 1000;

// A scope as the history file keeps it: one selector a line, as the rules file writes
// them ("10.99.2.0/24", "br-s*.wan.test", "{group: South region}", "{tag: branch}",
// "{location: South}"); "*" covers every site.
std::string scopeText(const std::vector<Selector>& scope);
// Nothing and `why` set when a line is no selector.
std::optional<std::vector<Selector>> scopeOfText(std::string_view text, std::string& why);
// The scope of a group or a tag; the text is taken as it is.
Selector groupSelector(std::string name);
Selector tagSelector(std::string name);
// Every site: what "Silence all" holds.
Selector everySite();

// Why `text` cannot be a hold's `what` ("reason", "author"): empty, longer than
// kLongestHoldText, not UTF-8, or holding a line break or another control character; ""
// when it can.
std::string holdTextProblem(std::string_view what, std::string_view text);
// A text read from the file, whatever a hand edit put there, as one safe line: UTF-8 (bytes
// that are not read as Latin-1), control characters as spaces, cut at kLongestHoldText.
std::string cleanHoldText(std::string_view text);

// The row that keeps `hold`, made at `madeMs`.
StoredSilence rowOfHold(const Hold& hold, std::int64_t madeMs);
// The hold a row holds. Nothing and `why` set for a row that cannot stand (no end, an end
// not after its start, a scope that does not read, an unknown kind); nothing and `why`
// empty for one ended before it began.
std::optional<Hold> holdOfRow(const StoredSilence& row, std::string& why);

}  // namespace quorlan
