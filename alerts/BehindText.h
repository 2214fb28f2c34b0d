#pragma once

#include <string>

#include "causes/BehindNews.h"

namespace quorlan {

// What a parent's summary adds for the sites behind it: " and 23 sites behind it" while it
// is DOWN; " and 23 sites behind it are Up" (or "12 of 23") once it is Up; "" for none.
std::string behindText(const BehindCount& count);
// Up: "Still DOWN: " and the first ten places of those still DOWN; "" for none.
std::string stillDownLine(const BehindCount& count);

}  // namespace quorlan
