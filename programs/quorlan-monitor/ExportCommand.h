#pragma once

#include <cstdio>
#include <string>

#include "programs/quorlan-monitor/Arguments.h"

namespace quorlan {

// quorlan-monitor export: the history file the monitor would use, written to `out`;
// messages go to `err`. Returns the exit status.
int runExport(const ExportArguments& args, const std::string& currentFolder, std::FILE* out, std::FILE* err);

}  // namespace quorlan
