#include "monitor/EchoProbe.h"

#include <algorithm>

namespace quorlan {

EchoProbe::EchoProbe(EchoService& service, const ProgramState& state)
    : service_(service),
      state_(state),
      runner_(service, state.echoPayload[0], state.monitorReplyBuffer.get()) {}

EchoProbe::EchoProbe(EchoService& service, const ProgramState& state, std::unique_ptr<std::uint8_t[]> ownBuffer)
    : service_(service),
      state_(state),
      ownBuffer_(std::move(ownBuffer)),
      runner_(service, state.echoPayload[0], ownBuffer_.get()) {}

std::unique_ptr<EchoProbe> EchoProbe::sibling() const {
    return std::unique_ptr<EchoProbe>(
        new EchoProbe(service_, state_, std::make_unique<std::uint8_t[]>(ProgramState::ReplyBufferSize)));
}

void EchoProbe::PingSite(const std::string& address, Done done) {
    // The buffer goes when the window closes; a probe after that must not write into it.
    if (!state_.monitorReplyBuffer) {
        ProbeResult closed;
        closed.echo.outcome = EchoOutcome::SendError;
        closed.echo.detail = "The monitor was closed.";
        done(closed);
        return;
    }
    const std::int16_t timeout = state_.settings.pingTimeout;
    runner_.start(address, timeout, [done = std::move(done), timeout](const ExchangeOutcome& o) {
        ProbeResult r;
        r.valid = o.valid();
        r.echo = o.result;
        r.timeoutMs = static_cast<std::uint32_t>(std::max<std::int32_t>(timeout, 0)) * 1000u;
        done(r);
    });
}

void EchoProbe::cancel() { runner_.cancel(); }

bool EchoProbe::canSend() const { return service_.method() != EchoMethod::None; }

void EchoProbe::expectRate(std::uint32_t echoesPerSecond) const { service_.expectRate(echoesPerSecond); }

}  // namespace quorlan
