#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quorlan {

// quorlan-monitor silence add|list|end and quorlan-monitor ack: silences and
// acknowledgements kept in the history file, where the running monitor (and every window on
// the same file) reads them within a few seconds. `args` are those after "silence" or
// "ack"; `nowSeconds` the wall clock. Returns the exit status, as `export` does: 0 done, 1
// the history file could not be read or written, 2 a usage error or no history file.
int runSilence(const std::vector<std::string>& args, const std::string& currentFolder, std::int64_t nowSeconds,
               std::FILE* out, std::FILE* err);
int runAck(const std::vector<std::string>& args, const std::string& currentFolder, std::int64_t nowSeconds,
           std::FILE* out, std::FILE* err);

std::string silenceUsage();

// The user's login name: what a silence's author is unless one is given.
std::string loginName();

}  // namespace quorlan
