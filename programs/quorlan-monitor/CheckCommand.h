#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quorlan {

// quorlan-monitor check [--config FILE] and explain ADDRESS [--config FILE]: `args` are
// those after the word. Writes the report to `out` and usage errors to `err`; returns the
// exit status.
int runCheck(const std::vector<std::string>& args, const std::string& currentFolder, std::FILE* out, std::FILE* err);
int runExplain(const std::vector<std::string>& args, const std::string& currentFolder, std::FILE* out,
               std::FILE* err);

std::string checkUsage();

}  // namespace quorlan
