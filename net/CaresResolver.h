#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "net/NameResolver.h"
#include "platform/EventLoop.h"

namespace quorlan {

// NameResolver on c-ares, driven by the program's event loop: its sockets are watched
// there and its retries run from one timer, so no lookup ever blocks the loop.
//
// c-ares reads resolv.conf only when a channel is made. Before a lookup the resolver
// looks at the file (at most once a second) and makes a new channel when it changed;
// lookups already on the old channel finish there.
class CaresResolver : public NameResolver {
public:
    struct Options {
        // Debian's c-ares ignores resolv.conf's timeout: and attempts:, and its own
        // defaults let a silent server cost 75 s. Each try doubles the timeout, so these
        // give up after 1 + 2 = 3 s.
        std::chrono::milliseconds timeout{1000};
        int tries = 2;
        std::string resolvConf = "/etc/resolv.conf";
    };

    explicit CaresResolver(EventLoop& loop);
    CaresResolver(EventLoop& loop, Options options);
    ~CaresResolver() override;
    CaresResolver(const CaresResolver&) = delete;
    CaresResolver& operator=(const CaresResolver&) = delete;

    std::unique_ptr<ResolveRequest> resolve(const std::string& name, AddressFamily family, Done done) override;
    std::unique_ptr<ResolveRequest> nameOf(const IpAddress& address, std::chrono::milliseconds timeout,
                                           NameDone done) override;

    // Channels made so far: one at the start, one more for each change of resolv.conf.
    int channelsMade() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// The words for a c-ares status, as a visit's evidence and the Ping page show them.
std::string caresFailureText(int status);

}  // namespace quorlan
