#pragma once

#include <string>

#include "causes/BehindNews.h"
#include "causes/RootCauses.h"

namespace quorlan {

// What a parent's summary adds for the sites behind it: " and 23 sites behind it" while it
// is DOWN; " and 23 sites behind it are Up" (or "12 of 23") once it is Up; "" for none.
std::string behindText(const BehindCount& count);
// Up: "Still DOWN: " and the first ten places of those still DOWN; "" for none.
std::string stillDownLine(const BehindCount& count);
// "23 sites DOWN beyond 10.99.1.1, the last hop that answers (their paths went on to 10.99.2.2)".
std::string rootCauseText(const RootCause& cause);
// The storm summary's short form: "23 sites DOWN beyond 10.99.1.1".
std::string rootCausePlace(const RootCause& cause);

}  // namespace quorlan
