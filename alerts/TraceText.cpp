#include "alerts/TraceText.h"

namespace quorlan {

std::string verdictOf(const PathTrace& trace) {
    if (!trace.verdict.empty()) return trace.verdict;
    return trace.failure.empty() ? "not traced" : "not traced: " + trace.failure;
}

}  // namespace quorlan
