#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "programs/quorlan-monitor/Arguments.h"

namespace quorlan {

// quorlan-monitor report: reads the history file and writes the report to `out`, or to
// the file the arguments name (whole or not at all). Returns the exit status.
int runReport(const ReportArguments& args, const std::string& currentFolder, std::int64_t nowMs, std::FILE* out,
              std::FILE* err);

}  // namespace quorlan
