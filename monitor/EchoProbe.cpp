#include "monitor/EchoProbe.h"

namespace quorlan {

EchoProbe::EchoProbe(EchoService& service, const ProgramState& state)
    : service_(service),
      state_(state),
      runner_(service, state.echoPayload[0], state.monitorReplyBuffer.get()) {}

void EchoProbe::PingSite(const std::string& address, Done done) {
    // The buffer goes when the window closes; a probe after that must not write into it.
    if (!state_.monitorReplyBuffer) {
        done(false);
        return;
    }
    runner_.start(address, state_.settings.pingTimeout,
                  [done = std::move(done)](const ExchangeOutcome& o) { done(o.valid()); });
}

void EchoProbe::cancel() { runner_.cancel(); }

bool EchoProbe::canSend() const { return service_.method() != EchoMethod::None; }

}  // namespace quorlan
