#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/IpAddress.h"

namespace quorlan {

enum class AddressFamily { Any, IPv4, IPv6 };

// What one lookup of a name gave.
struct Resolution {
    enum class Status {
        Found,     // addresses holds at least one address
        NotFound,  // the name does not exist (NXDOMAIN), or has no address of the family
        Failed,    // no answer could be had: no server reached, a server failure, a timeout...
    };
    Status status = Status::Failed;
    std::vector<IpAddress> addresses;  // in the resolver's order (getaddrinfo's)
    std::chrono::seconds ttl{0};       // the shortest TTL of the answer; 0 for /etc/hosts
    std::string reason;                // in words, for NotFound and Failed
};

// One lookup in flight. Destroying it cancels it: its callback never runs afterwards.
class ResolveRequest {
public:
    virtual ~ResolveRequest() = default;
};

// Looks names up on the program's event loop, never blocking it.
class NameResolver {
public:
    using Done = std::function<void(const Resolution&)>;
    using NameDone = std::function<void(const std::string& name)>;  // "" when none was found

    virtual ~NameResolver() = default;

    // `done` runs exactly once, on a later turn of the loop, unless the request is
    // destroyed first.
    virtual std::unique_ptr<ResolveRequest> resolve(const std::string& name, AddressFamily family,
                                                    Done done) = 0;
    // The name of an address (a PTR lookup), given up after `timeout`.
    virtual std::unique_ptr<ResolveRequest> nameOf(const IpAddress& address, std::chrono::milliseconds timeout,
                                                   NameDone done) = 0;
};

}  // namespace quorlan
