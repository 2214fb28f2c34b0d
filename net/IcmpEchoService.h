#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/EchoClocks.h"
#include "net/EchoService.h"
#include "platform/EventLoop.h"

namespace quorlan {

// How the replies' round trips were timed, for the network information and the metrics.
struct EchoTimingCounts {
    std::uint64_t kernelStamped = 0;  // from the kernel's receive stamp
    std::uint64_t loopTimed = 0;      // no stamp came: the loop's time when it read the reply
    std::uint64_t wallSteps = 0;      // the wall clock moved meanwhile: the monotonic time
};

// ICMP echo on the program's event loop, never blocking it. A socket serves many
// exchanges, each with its own sequence number, so concurrent exchanges (the monitor and
// the Ping page) never take each other's replies; when a high rate has every number of
// the open sockets busy, another socket (another identifier) is opened.
//
// IPv4 and IPv6 go the same way, each on sockets of its own family; IPv6's first socket
// opens with the first IPv6 exchange.
//
// A reply counts when it has our identifier and sequence, comes from the address we sent
// to, arrives before the deadline (or is already queued when the deadline is checked) and
// echoes our data unchanged; a short echo counts with its real size, which callers test.
// Its round trip runs from just before the send to the kernel's receive stamp.
class IcmpEchoService : public EchoService {
public:
    // `clocks` (kept by the caller, outliving the service) replace the system's wall
    // clock and the loop's monotonic one; tests step them.
    explicit IcmpEchoService(EventLoop& loop, const EchoClocks* clocks = nullptr);
    ~IcmpEchoService() override;
    IcmpEchoService(const IcmpEchoService&) = delete;
    IcmpEchoService& operator=(const IcmpEchoService&) = delete;

    EchoMethod method() const override;
    EchoMethod methodFor(IpAddress::Family family) const override;
    std::string unavailableReason() const override;
    std::unique_ptr<EchoExchange> send(const IpAddress& address,
                                       std::span<const std::uint8_t> payload,
                                       std::uint32_t timeoutMs, Done done) override;
    std::unique_ptr<EchoExchange> sendWithTtl(const IpAddress& address, std::uint8_t ttl,
                                              std::span<const std::uint8_t> payload,
                                              std::uint32_t timeoutMs, Done done) override;
    void expectRate(std::uint32_t echoesPerSecond) override;

    EchoTimingCounts timingCounts() const;
    // ICMP sockets open now, both families: one for IPv4, one more from the first IPv6
    // exchange, and more while a high rate keeps every number busy.
    std::size_t socketCount() const;

    class Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace quorlan
