#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "planned/Hold.h"

namespace quorlan {

// When a hold ends, in local time, as short as `now` allows: "04:00" the same day,
// "08:00 tomorrow", "Tue 04:00" within the week, "12 Feb 04:00" later.
std::string holdEndText(std::int64_t end, std::int64_t now);

// What a held row's tooltip says of its hold: "silenced until 04:00 by ana: router firmware",
// "in maintenance until 06:00 (firmware window): monthly update", "acknowledged by ana:
// known fault" (an acknowledgement lasts until the site recovers).
std::string holdNote(const Hold& hold, std::int64_t now);

// Whom a hold covers, in words: "10.0.0.1", "3 sites: 10.0.0.1, 10.0.0.2, 10.0.0.3",
// "group South region", "every site".
std::string scopeWords(const std::vector<Selector>& scope);

// The lengths a silence is offered with, and the end each gives from `now`.
enum class SilenceLength { OneHour, FourHours, UntilEightTomorrow };
std::int64_t silenceEnd(SilenceLength length, std::int64_t now);

// The scope of selected rows: one selector a site, in lower case, each once.
std::vector<Selector> sitesScope(const std::vector<std::string>& addresses);

}  // namespace quorlan
