#pragma once

#include <string>

#include "state/ProgramState.h"

namespace quorlan {

// [Metrics] Listen= of the settings file: where the metrics are served, as written
// (see metrics/ListenAddress); "" when missing, which leaves them off.
std::string ReadMetricsListen(const ProgramState& state);

}  // namespace quorlan
