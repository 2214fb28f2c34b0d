#pragma once

#include <string>

namespace quorlan {

// A round trip in milliseconds as every figure and plot shows it: 2 decimals under 10 ms,
// 1 under 100 ms, whole above ("0.02", "9.99", "10.0", "99.9", "100", "1234"). The
// decimals follow the rounded figure, so 9.996 reads "10.0", not "10.00".
std::string roundTripText(double ms);

// The number of decimals roundTripText gives `ms`.
int roundTripDecimals(double ms);

}  // namespace quorlan
