#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/PathTrace.h"

namespace quorlan {

// The path a site's echoes usually take, as its latest background trace found it.
struct UsualPath {
    std::int64_t atSeconds = 0;  // wall clock, when the trace ended
    PathTrace trace;
};

}  // namespace quorlan
