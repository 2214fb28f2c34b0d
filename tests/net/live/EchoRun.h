#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "state/ProgramState.h"
#include "net/IcmpEchoService.h"
#include "net/IpAddress.h"
#include "platform/PollEventLoop.h"

namespace quorlan::nettest {

// "127.0.0.1" or "::1".
inline IpAddress ip(const char* text) {
    if (auto v6 = parseIpv6(text)) return *v6;
    return IpAddress::v4(inet_addr(text));
}

inline std::string dotted(std::uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    return inet_ntoa(a);
}

inline const Payload& echoPayload() {
    static const Payload p = makeEchoPayload();
    return p;
}

// What one exchange gave, and how long it took by the monotonic clock.
struct Observed {
    bool started = false;  // send() returned an exchange
    bool calledInsideSend = false;
    std::optional<EchoResult> result;
    std::int64_t elapsedMs = 0;
};

// Sends one echo and turns the loop until its callback ran (or `limitMs` passed).
inline Observed exchangeOnce(IcmpEchoService& service, PollEventLoop& loop, const IpAddress& address,
                             std::uint32_t timeoutMs, std::int64_t limitMs = 10'000) {
    Observed o;
    bool inSend = true;
    const auto start = loop.now();
    auto exchange = service.send(address, echoPayload(), timeoutMs, [&](const EchoResult& r) {
        o.calledInsideSend = inSend;
        o.result = r;
        o.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(loop.now() - start).count();
    });
    inSend = false;
    o.started = exchange != nullptr;
    if (o.started)
        loop.runUntil([&] { return o.result.has_value(); }, std::chrono::milliseconds(limitMs));
    return o;
}

}  // namespace quorlan::nettest
