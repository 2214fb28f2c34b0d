#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/EchoService.h"
#include "net/IpAddress.h"
#include "state/ProgramState.h"

namespace quorlan {

// What one exchange produced, as the Ping page and the monitor read it.
struct ExchangeOutcome {
    bool addressAccepted = false;  // inet_addr took the text
    bool handleOpened = false;     // an echo socket could be had
    std::uint32_t replyCount = 0;  // 0: timed out or failed
    EchoReply firstReply;          // read back from the reply buffer
    // What the echo service said; a refusal is a SendError whose detail says why.
    EchoResult result;
    std::uint32_t timeoutMs = 0;  // the deadline the echo was given
    bool valid() const { return replyCount != 0 && firstReply.dataSize == 32; }
};

// One echo exchange with a host given by dotted text: the reply is written into a reply
// buffer in the reply-record layout and read back from there. Asynchronous; at most
// one exchange at a time, and starting a new one or destroying this cancels the old one.
class EchoExchangeRunner {
public:
    using Done = std::function<void(const ExchangeOutcome&)>;

    EchoExchangeRunner(EchoService& service, const Payload& payload, std::uint8_t* replyBuffer);
    ~EchoExchangeRunner();

    // `done` may run before start returns when the text is rejected or no socket can be
    // had; otherwise on a later turn of the event loop.
    // The text is an IPv4 address as inet_addr takes it or a numeric IPv6 address.
    void start(const std::string& addressText, std::int16_t pingTimeoutSeconds, Done done);
    void start(const IpAddress& address, std::int16_t pingTimeoutSeconds, Done done);
    void cancel();
    bool busy() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorlan
