#pragma once

#include <chrono>
#include <map>
#include <memory>

#include "net/HttpPoster.h"
#include "platform/EventLoop.h"

namespace quorlan {

// HTTP POSTs through libcurl's multi interface on the program's event loop: curl says
// which sockets to watch and when it next needs a call, the loop watches and calls. No
// call here waits for the network. Connections are kept and reused between posts.
class CurlMultiPoster : public HttpPoster {
public:
    explicit CurlMultiPoster(EventLoop& loop, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~CurlMultiPoster() override;
    CurlMultiPoster(const CurlMultiPoster&) = delete;
    CurlMultiPoster& operator=(const CurlMultiPoster&) = delete;

    void post(const std::string& url, std::string jsonBody, Done done) override;
    std::size_t inFlight() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorlan
