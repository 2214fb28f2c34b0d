#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ping/EchoExchangeRunner.h"
#include "state/ProgramState.h"

namespace quorlan {

// What one probe learnt: the echo service's result, and whether the monitor counts it
// as a good echo.
struct ProbeResult {
    bool valid = false;  // a reply echoing the 32 data bytes
    EchoResult echo;
    std::uint32_t timeoutMs = 0;  // the deadline the echo was given
};

// The monitor's probe of one address.
class EchoProbe {
public:
    using Done = std::function<void(const ProbeResult&)>;

    EchoProbe(EchoService& service, const ProgramState& state);

    // A probe on the same service with a reply buffer of its own, for a visit that runs
    // beside this probe's. It stops probing when this one's buffer is released too.
    std::unique_ptr<EchoProbe> sibling() const;

    void PingSite(const std::string& address, Done done);
    void cancel();
    // False while no echo socket can be opened (no permission to ping): a probe then
    // tells nothing about the site.
    bool canSend() const;
    // Tells the service how many echoes a second are coming, so its receive side keeps up.
    void expectRate(std::uint32_t echoesPerSecond) const;

private:
    EchoProbe(EchoService& service, const ProgramState& state, std::unique_ptr<std::uint8_t[]> ownBuffer);

    EchoService& service_;
    const ProgramState& state_;
    std::unique_ptr<std::uint8_t[]> ownBuffer_;  // null: the monitor's reply buffer
    EchoExchangeRunner runner_;
};

}  // namespace quorlan
