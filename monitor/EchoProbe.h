#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "monitor/SiteAddressBook.h"
#include "ping/EchoExchangeRunner.h"
#include "state/ProgramState.h"

namespace quorlan {

// What one probe learnt: the echo service's result, and whether the monitor counts it
// as a good echo.
struct ProbeResult {
    bool valid = false;  // a reply echoing the 32 data bytes
    EchoResult echo;
    std::uint32_t timeoutMs = 0;  // the deadline the echo was given
    IpAddress sentTo;             // where the echo went
    bool unresolved = false;      // a name without address: nothing sent, echo.detail says why
    std::string staleNote;        // the name's address is one kept while its resolver fails
};

// The monitor's probe of one address.
class EchoProbe {
public:
    using Done = std::function<void(const ProbeResult&)>;

    EchoProbe(EchoService& service, const ProgramState& state);

    // A probe on the same service with a reply buffer of its own, for a visit that runs
    // beside this probe's. It stops probing when this one's buffer is released too.
    std::unique_ptr<EchoProbe> sibling() const;

    // Names go to the address the book has for them; without a book only IPv4 texts are
    // taken. Siblings made afterwards share the book.
    void useAddressBook(SiteAddressBook* book) { book_ = book; }
    void PingSite(const std::string& address, Done done);
    // With a timeout of the site's own rather than the state's PingTimeout.
    void PingSite(const std::string& address, std::int16_t timeoutSeconds, Done done);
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
    SiteAddressBook* book_ = nullptr;
    // A lookup's answer that comes after a cancel or a newer try is dropped.
    std::shared_ptr<std::uint64_t> tries_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace quorlan
