#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ping/EchoExchangeRunner.h"

namespace quorlan {

// What one series of echoes came to, for the line that follows its result lines.
class PingSummary {
public:
    void clear() { *this = {}; }
    // Echoes that never went out (a text that is no address, no echo socket) are not
    // counted: their lines say why already.
    void add(const ExchangeOutcome& echo);
    // "5 sent, 3 received, 40 % lost; round trip min/avg/max 0.04/0.05/0.07 ms; 2 host
    // unreachable (ICMP 3/1) from 10.77.1.9"; the round trips only with a reply, the
    // failures grouped by their words in the order first met.
    std::string line() const;

private:
    int sent_ = 0;
    std::vector<std::uint32_t> roundTripsUs_;
    std::vector<std::pair<std::string, int>> failures_;
};

}  // namespace quorlan
