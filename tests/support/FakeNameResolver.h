#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/NameResolver.h"
#include "platform/EventLoop.h"

namespace quorlan::test {

// Answers from a table, on a later turn of the loop; a name not in it is not found.
// Nothing leaves the process, so tests with names in their lists send no DNS query.
class FakeNameResolver : public NameResolver {
public:
    explicit FakeNameResolver(EventLoop& loop) : loop_(loop) {}

    void answer(const std::string& name, Resolution r) { answers_[name] = std::move(r); }
    // Lookups asked for so far, in order.
    const std::vector<std::string>& asked() const { return asked_; }
    // While held, lookups wait until release(); with `stayHeld` the lookups asked from
    // then on wait again.
    void hold() { held_ = true; }
    void release(bool stayHeld = false) {
        held_ = stayHeld;
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto& w : waiting) deliver(w.first, w.second);
    }

    std::unique_ptr<ResolveRequest> resolve(const std::string& name, AddressFamily family, Done done) override {
        asked_.push_back(name);
        auto req = std::make_unique<Request>();
        req->done = std::move(done);
        req->family = family;
        std::weak_ptr<Request::Shared> token = req->shared;
        auto call = std::make_pair(name, token);
        if (held_)
            waiting_.push_back(call);
        else
            deliver(name, token);
        return req;
    }

    std::unique_ptr<ResolveRequest> nameOf(const IpAddress&, std::chrono::milliseconds, NameDone done) override {
        loop_.post([done = std::move(done)] { done(""); });
        return std::make_unique<Request>();
    }

private:
    struct Request : ResolveRequest {
        struct Shared {
            Done done;
            AddressFamily family = AddressFamily::Any;
        };
        std::shared_ptr<Shared> shared = std::make_shared<Shared>();
        Done& done = shared->done;
        AddressFamily& family = shared->family;
    };

    void deliver(const std::string& name, std::weak_ptr<Request::Shared> token) {
        Resolution r;
        r.status = Resolution::Status::NotFound;
        r.reason = "name not found";
        if (auto it = answers_.find(name); it != answers_.end()) r = it->second;
        loop_.post([token, r] {
            auto s = token.lock();
            if (!s || !s->done) return;
            Resolution mine = r;
            if (s->family != AddressFamily::Any) {
                std::erase_if(mine.addresses, [&](const IpAddress& a) {
                    return a.isV4() != (s->family == AddressFamily::IPv4);
                });
                if (mine.status == Resolution::Status::Found && mine.addresses.empty())
                    mine.status = Resolution::Status::NotFound;
            }
            auto done = std::move(s->done);
            done(mine);
        });
    }

    EventLoop& loop_;
    std::map<std::string, Resolution> answers_;
    std::vector<std::string> asked_;
    bool held_ = false;
    std::vector<std::pair<std::string, std::weak_ptr<Request::Shared>>> waiting_;
};

}  // namespace quorlan::test
