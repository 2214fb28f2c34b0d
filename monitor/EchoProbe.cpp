/*
 * Sends one echo at a time to a site and hands the outcome to the caller's callback as a
 * ProbeResult. Without an address book the address text goes straight to the runner; with one, a
 * lookup comes first and its answer starts the runner. A shared attempt counter ties each lookup
 * answer to the try that asked for it. The runner writes into a reply buffer that belongs either
 * to the program state or to this probe.
 */
#include "monitor/EchoProbe.h"

#include <algorithm>

#include "net/AddressText.h"

namespace quorlan {

EchoProbe::EchoProbe(EchoService& service, const ProgramState& state)
    : service_(service),
      state_(state),
      runner_(service, state.echoPayload[0], state.monitorReplyBuffer.get()) {}

// ownBuffer_ is declared before runner_, so it already holds the buffer when runner_ takes the raw
// pointer. The parameter is empty by then, and swapping the two members would hand the runner an
// unset pointer.
EchoProbe::EchoProbe(EchoService& service, const ProgramState& state, std::unique_ptr<std::uint8_t[]> ownBuffer)
    : service_(service),
      state_(state),
      ownBuffer_(std::move(ownBuffer)),
      runner_(service, state.echoPayload[0], ownBuffer_.get()) {}

std::unique_ptr<EchoProbe> EchoProbe::sibling() const {
    auto probe = std::unique_ptr<EchoProbe>(
        new EchoProbe(service_, state_, std::make_unique<std::uint8_t[]>(ProgramState::ReplyBufferSize)));
    // Only the pointer is copied, so a later useAddressBook on either probe doesn't reach the
    // other. The attempt counter isn't shared: cancelling one leaves the other's lookup valid.
    probe->book_ = book_;
    return probe;
}

void EchoProbe::PingSite(const std::string& address, Done done) {
    PingSite(address, state_.settings.pingTimeout, std::move(done));
}

void EchoProbe::PingSite(const std::string& address, std::int16_t timeout, Done done) {
    // The buffer goes when the window closes; a probe after that must not write into it.
    if (!state_.monitorReplyBuffer) {
        ProbeResult closed;
        closed.echo.outcome = EchoOutcome::SendError;
        closed.echo.detail = "The monitor was closed.";
        // Here the callback runs before PingSite returns, so a caller must be ready for it at
        // once.
        done(closed);
        return;
    }
    // A negative timeout counts as 0: 5 gives 5000 ms, -3 gives 0. The largest 16-bit value gives
    // 32767000, which still fits.
    const std::uint32_t timeoutMs = static_cast<std::uint32_t>(std::max<std::int32_t>(timeout, 0)) * 1000u;
    const auto finished = [done, timeoutMs](const ExchangeOutcome& o, const IpAddress& to, const std::string& stale) {
        ProbeResult r;
        r.valid = o.valid();
        r.echo = o.result;
        r.timeoutMs = timeoutMs;
        r.sentTo = to;
        r.staleNote = stale;
        done(r);
    };
    if (!book_) {
        const AddressText parsed = classifyAddress(address);
        runner_.start(address, timeout, [finished, to = parsed.address](const ExchangeOutcome& o) { finished(o, to, {}); });
        return;
    }
    const std::uint64_t attempt = ++*tries_;
    // The lookup's callback holds `this`, which may be gone when the answer comes. The weak
    // pointer expires with the probe, so locking it must come before any member is touched.
    std::weak_ptr<std::uint64_t> tries = tries_;
    book_->lookup(address, std::chrono::milliseconds(timeoutMs),
                  [this, tries, attempt, finished, done, timeoutMs, address, timeout](const AddressLookup& a) {
                      auto live = tries.lock();
                      // If a second PingSite raises the counter from 1 to 2, the first lookup's
                      // answer still carries 1 and ends here without calling its callback.
                      if (!live || *live != attempt) return;
                      if (!a.address) {
                          ProbeResult failed;
                          failed.echo.outcome = EchoOutcome::SendError;
                          failed.echo.detail = a.failure;
                          failed.unresolved = true;
                          failed.timeoutMs = timeoutMs;
                          done(failed);
                          return;
                      }
                      const std::string stale =
                          a.stale ? "stale address of " + address + ": " + a.staleReason : std::string();
                      runner_.start(*a.address, timeout,
                                      [finished, to = *a.address, stale](const ExchangeOutcome& o) { finished(o, to, stale); });
                  });
}

void EchoProbe::cancel() {
    // Disowns a pending lookup, which the runner knows nothing of; otherwise its answer would
    // start a new echo after the cancel.
    ++*tries_;
    runner_.cancel();
}

bool EchoProbe::canSend() const { return service_.method() != EchoMethod::None; }

void EchoProbe::expectRate(std::uint32_t echoesPerSecond) const { service_.expectRate(echoesPerSecond); }

}  // namespace quorlan
