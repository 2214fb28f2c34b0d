/*
 * Builds the phrases that alerts add for the sites behind a parent and for root causes. Each
 * function works from its argument alone, and rootCauseText extends rootCausePlace, so the short
 * and long forms begin alike.
 */
#include "alerts/BehindText.h"

#include "alerts/ChangeStorms.h"

namespace quorlan {

std::string behindText(const BehindCount& count) {
    const std::size_t n = count.behind.size();
    if (n == 0) return "";
    const std::string sites = std::to_string(n) + (n == 1 ? " site" : " sites");
    if (count.status != SiteStatus::Up) return " and " + sites + " behind it";
    // Needs stillDown to be part of behind, as the subtraction is unsigned. With 23 behind and 11
    // still down, up is 12 and the text says "12 of 23 sites".
    const std::size_t up = n - count.stillDown.size();
    if (up == n) return " and " + sites + " behind it " + (n == 1 ? "is" : "are") + " Up";
    return " and " + std::to_string(up) + " of " + sites + " behind it " + (up == 1 ? "is" : "are") + " Up";
}

std::string stillDownLine(const BehindCount& count) {
    if (count.status != SiteStatus::Up || count.stillDown.empty()) return "";
    constexpr std::size_t named = 10;
    std::string line = "Still DOWN: ";
    for (std::size_t i = 0; i < count.stillDown.size() && i < named; ++i)
        line += (i ? ", " : "") + placeOf(count.stillDown[i]);
    // With 13 still down, ten are named and "and 3 more" follows.
    if (count.stillDown.size() > named) line += " and " + std::to_string(count.stillDown.size() - named) + " more";
    return line;
}

std::string rootCausePlace(const RootCause& cause) {
    return std::to_string(cause.sites.size()) + " sites DOWN beyond " + cause.lastHop;
}

std::string rootCauseText(const RootCause& cause) {
    return rootCausePlace(cause) + ", the last hop that answers (their paths went on to " + cause.nextHop + ")";
}

}  // namespace quorlan
