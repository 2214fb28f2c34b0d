#pragma once

#include <string>
#include <string_view>

namespace quorlan {

// Where the metrics are served: [Metrics] Listen= of trov.ini or --metrics of the
// headless monitor. "ADDRESS:PORT" with an IPv4 address, "[IPv6]:PORT", or a bare
// port, which means 127.0.0.1 so that nothing is offered beyond this machine unasked.
struct ListenAddress {
    std::string host;  // as written, without brackets
    int port = 0;      // 0 takes any free port
    bool ipv6 = false;

    // The form the embedded web server takes: "127.0.0.1:9101", "[::1]:9101".
    std::string serverForm() const;
};

struct ListenParse {
    ListenAddress address;
    std::string error;  // why the text is no listen address; "" when it is one
    bool ok() const { return error.empty(); }
};

ListenParse parseListenAddress(std::string_view text);

}  // namespace quorlan
