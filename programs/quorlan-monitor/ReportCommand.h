#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "programs/quorlan-monitor/Arguments.h"

namespace quorlan {

// The local month "YYYY-MM" as [its first midnight, the next month's); none for a text
// that names no month.
std::optional<TimeSpan> monthSpan(const std::string& month);
// The last whole month before the one `nowMs` lies in.
TimeSpan lastWholeMonth(std::int64_t nowMs);

// quorlan-monitor report: reads the history file and writes the report to `out`, or to
// the file the arguments name (whole or not at all). Returns the exit status.
int runReport(const ReportArguments& args, const std::string& currentFolder, std::int64_t nowMs, std::FILE* out,
              std::FILE* err);

}  // namespace quorlan
