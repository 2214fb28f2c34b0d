#pragma once

#include <string>

#include "net/PathTrace.h"

namespace quorlan {

// The verdict, or why the trace could not run.
std::string verdictOf(const PathTrace& trace);

}  // namespace quorlan
