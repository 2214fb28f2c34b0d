#include "ping/PingSummary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "net/EchoFailureText.h"

namespace quorlan {

namespace {

// Two decimals, ready for the microseconds a later echo service will give.
std::string milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ms);
    return text;
}

}  // namespace

void PingSummary::add(const ExchangeOutcome& echo) {
    if (!echo.addressAccepted || !echo.handleOpened) return;
    ++sent_;
    if (echo.valid()) {
        roundTripsMs_.push_back(echo.firstReply.roundTripMs);
        return;
    }
    const std::string why = echoFailureText(echo.result, echo.timeoutMs);
    auto same = std::find_if(failures_.begin(), failures_.end(), [&](const auto& f) { return f.first == why; });
    if (same == failures_.end())
        failures_.emplace_back(why, 1);
    else
        ++same->second;
}

std::string PingSummary::line() const {
    const int received = static_cast<int>(roundTripsMs_.size());
    std::string text = std::to_string(sent_) + " sent, " + std::to_string(received) + " received";
    if (sent_ > 0) {
        const long lost = std::lround(100.0 * (sent_ - received) / sent_);
        text += ", " + std::to_string(lost) + " % lost";
    }
    if (received > 0) {
        const auto [fastest, slowest] = std::minmax_element(roundTripsMs_.begin(), roundTripsMs_.end());
        const double average =
            std::accumulate(roundTripsMs_.begin(), roundTripsMs_.end(), 0.0) / static_cast<double>(received);
        text += "; round trip min/avg/max " + milliseconds(*fastest) + "/" + milliseconds(average) + "/" +
                milliseconds(*slowest) + " ms";
    }
    for (const auto& [why, count] : failures_) text += "; " + std::to_string(count) + " " + why;
    return text;
}

}  // namespace quorlan
