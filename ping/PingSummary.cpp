/*
 * Tallies the echoes of a series and words the totals as one line. Each outcome that went out
 * becomes either a round trip or a counted failure text, and line() derives its figures from those
 * tallies without changing them, so it can be called repeatedly. Counts run on until clear(), so a
 * new series has to start with it.
 */
#include "ping/PingSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "net/EchoFailureText.h"

namespace quorlan {

namespace {

// Milliseconds with two decimals, from the echo's microseconds.
std::string milliseconds(double us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", us / 1000.0);
    return text;
}

}  // namespace

void PingSummary::add(const ExchangeOutcome& echo) {
    if (!echo.addressAccepted || !echo.handleOpened) return;
    ++sent_;
    if (echo.valid()) {
        // The result lines show the reply record's whole milliseconds; the summary is finer.
        roundTripsUs_.push_back(echo.result.reply.roundTripUs);
        return;
    }
    // The finished text is the grouping key, so failures whose wording differs in any detail are
    // counted apart.
    const std::string why = echoFailureText(echo.result, echo.timeoutMs);
    auto same = std::find_if(failures_.begin(), failures_.end(), [&](const auto& f) { return f.first == why; });
    if (same == failures_.end())
        failures_.emplace_back(why, 1);
    else
        ++same->second;
}

std::string PingSummary::line() const {
    const int received = static_cast<int>(roundTripsUs_.size());
    std::string text = std::to_string(sent_) + " sent, " + std::to_string(received) + " received";
    if (sent_ > 0) {
        // The 100.0 keeps the division in floating point: 3 sent and 2 received give 33.3, rounded
        // to 33.
        const long lost = std::lround(100.0 * (sent_ - received) / sent_);
        text += ", " + std::to_string(lost) + " % lost";
    }
    if (received > 0) {
        // Dereferencing these iterators needs at least one round trip, hence the check above.
        const auto [fastest, slowest] = std::minmax_element(roundTripsUs_.begin(), roundTripsUs_.end());
        const double average =
            std::accumulate(roundTripsUs_.begin(), roundTripsUs_.end(), 0.0) / static_cast<double>(received);
        text += "; round trip min/avg/max " + milliseconds(*fastest) + "/" + milliseconds(average) + "/" +
                milliseconds(*slowest) + " ms";
    }
    for (const auto& [why, count] : failures_) text += "; " + std::to_string(count) + " " + why;
    return text;
}

}  // namespace quorlan
