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
    // False while no echo socket can be opened (no permission to ping): a probe then
    // tells nothing about the site.
    bool canSend() const;

private:
    const EchoService& service_;
    const ProgramState& state_;
    EchoExchangeRunner runner_;
};

}  // namespace quorlan
