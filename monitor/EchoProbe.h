#pragma once

#include <functional>
#include <string>

#include "ping/EchoExchangeRunner.h"
#include "state/ProgramState.h"

namespace quorlan {

// The monitor's probe: true when the exchange produced a valid reply.
class EchoProbe {
public:
    using Done = std::function<void(bool valid)>;

    EchoProbe(EchoService& service, const ProgramState& state);

    void PingSite(const std::string& address, Done done);
    void cancel();

private:
    const ProgramState& state_;
    EchoExchangeRunner runner_;
};

}  // namespace quorlan
