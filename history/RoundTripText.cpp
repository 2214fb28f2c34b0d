/*
 * Picks the decimals by magnitude, then prints with them.
 */
#include "history/RoundTripText.h"

#include <cmath>
#include <cstdio>

namespace quorlan {

int roundTripDecimals(double ms) {
    if (!(ms > 0)) return 2;  // zero, and NaN from a damaged figure
    if (std::round(ms * 100) / 100 < 10) return 2;
    // 99.96 rounds to 100.0 here, so it gets no decimals and reads "100".
    if (std::round(ms * 10) / 10 < 100) return 1;
    return 0;
}

std::string roundTripText(double ms) {
    // Negative figures and NaN print as "0.00".
    if (!(ms > 0)) ms = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", roundTripDecimals(ms), ms);
    return text;
}

}  // namespace quorlan
