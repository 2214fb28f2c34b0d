#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/RulesDocument.h"
#include "rules/Selector.h"

namespace quorlan {

// Why news of a site is held back: planned work from the rules file, a silence someone made,
// or an acknowledgement of a fault already known.
enum class HoldKind { Maintenance, Silence, Ack };

// The metrics' and the history's word for a kind: "maintenance", "silence" or "ack".
const char* holdKindText(HoldKind kind);

// One maintenance window's occurrence, silence or acknowledgement: whom it covers, from
// when until when (seconds since the epoch), why and by whom.
struct Hold {
    HoldKind kind = HoldKind::Silence;
    std::int64_t id = 0;  // a silence's row in the history file; 0 for the others
    std::vector<Selector> scope;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string reason;
    std::string author;
    std::string name;  // a maintenance window's name
};

// Why a hold cannot stand (no scope, an end not after its start, longer than 90 days); ""
// when it can.
std::string holdProblem(const Hold& hold);

bool inEffect(const Hold& hold, std::int64_t at);
bool covers(const Hold& hold, const SiteFacts& site);

// A local or zoned ISO 8601 time ("2027-01-10T22:00", "...Z", "...+01:00") in seconds since
// the epoch; a time without a zone is read as the local clock shows it.
std::optional<std::int64_t> localIsoSeconds(std::string_view text);

// The occurrence of a maintenance window in effect at `at`, or the next one to start within
// `horizon` seconds when `horizon` is above zero; nothing for none or a rule that does not read.
std::optional<Hold> maintenanceAt(const MaintenanceRule& rule, std::int64_t at, std::int64_t horizon = 0);

}  // namespace quorlan
