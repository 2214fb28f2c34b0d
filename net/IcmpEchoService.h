#pragma once

#include <memory>

#include "net/EchoService.h"
#include "platform/EventLoop.h"

namespace quorlan {

// ICMP echo on the program's event loop, never blocking it. One socket serves every
// exchange of the service; each exchange gets its own sequence number, so concurrent
// exchanges (the monitor and the Ping page) never take each other's replies.
//
// A reply counts when it has our identifier and sequence, comes from the address we sent
// to, arrives before the deadline (or is already queued when the deadline is checked) and
// echoes our data unchanged; a short echo counts with its real size, which callers test.
class IcmpEchoService : public EchoService {
public:
    explicit IcmpEchoService(EventLoop& loop);
    ~IcmpEchoService() override;
    IcmpEchoService(const IcmpEchoService&) = delete;
    IcmpEchoService& operator=(const IcmpEchoService&) = delete;

    EchoMethod method() const override;
    std::string unavailableReason() const override;
    std::unique_ptr<EchoExchange> send(std::uint32_t address,
                                       std::span<const std::uint8_t> payload,
                                       std::uint32_t timeoutMs, Done done) override;

    class Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace quorlan
