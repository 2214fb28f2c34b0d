#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "reports/Accounting.h"

namespace quorlan {

// A local month as [its first midnight, the next month's first midnight).
TimeSpan localMonth(int year, int month);
// "YYYY-MM" as its local month; none for a text that names no month.
std::optional<TimeSpan> monthSpan(const std::string& month);
// The month `nowMs` lies in, and the last whole month before it.
TimeSpan monthOf(std::int64_t nowMs);
TimeSpan lastWholeMonth(std::int64_t nowMs);

}  // namespace quorlan
