#pragma once

#include <functional>
#include <string>

namespace quorlan {

// How one POST ended: the HTTP status, or 0 and why no answer came.
struct HttpAnswer {
    long status = 0;
    std::string error;  // "" when an answer came
    bool ok() const { return status >= 200 && status < 300; }
};

// Sends HTTP POSTs without blocking the loop; `done` comes on a later turn of the loop.
class HttpPoster {
public:
    using Done = std::function<void(const HttpAnswer&)>;
    virtual ~HttpPoster() = default;
    virtual void post(const std::string& url, std::string jsonBody, Done done) = 0;
};

}  // namespace quorlan
