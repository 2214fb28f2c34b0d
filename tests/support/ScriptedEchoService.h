#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/EchoService.h"
#include "net/IpAddress.h"
#include "platform/EventLoop.h"

namespace quorlan::test {

// How one echo request is answered. A Reply or IcmpError that would arrive at or after
// the request's deadline becomes a Timeout at the deadline; a Timeout always comes at
// the deadline.
struct EchoStep {
    EchoOutcome outcome = EchoOutcome::Reply;
    std::uint32_t afterMs = 1;
    std::uint16_t dataSize = 32;  // echoed data bytes reported by a Reply
    std::uint8_t ttl = 64;
    std::uint32_t status = 0;
    std::string from;  // who answers (IPv4 or IPv6 text); empty: the address pinged
    std::uint32_t roundTripUs = 0;  // a Reply's round trip as measured; 0: afterMs whole
};

// An echo service for tests, in the loop's time (SimEventLoop in unit tests). Each
// address answers its script's steps in turn, starting again after the last; addresses
// without a script never answer. Every send is recorded.
class ScriptedEchoService : public EchoService {
public:
    explicit ScriptedEchoService(EventLoop& loop);
    ~ScriptedEchoService() override;

    static std::vector<EchoStep> answers(std::uint32_t afterMs = 1);
    static std::vector<EchoStep> neverAnswers();
    // Misses the first echo, answers the second, and so on.
    static std::vector<EchoStep> answersEveryOther(std::uint32_t afterMs = 1);
    static std::vector<EchoStep> icmpError(const std::string& from, std::uint32_t afterMs = 1);
    static std::vector<EchoStep> sendError();

    // `address`: IPv4 or IPv6 text.
    void script(const std::string& address, std::vector<EchoStep> steps);
    // From now on send() returns null, as when no echo socket can be opened.
    void setUnavailable(std::string reason);

    struct Sent {
        std::string address;  // dotted, or IPv6 text
        std::vector<std::uint8_t> payload;
        std::uint32_t timeoutMs;
        std::chrono::nanoseconds at;  // the loop's clock
    };
    const std::vector<Sent>& sent() const { return sent_; }
    // Sent to `dottedAddress` so far.
    int sentTo(const std::string& dottedAddress) const;
    int inFlight() const;
    // Exchanges destroyed before their answer was delivered.
    int cancelled() const;

    EchoMethod method() const override;
    std::string unavailableReason() const override;
    std::unique_ptr<EchoExchange> send(const IpAddress& address,
                                       std::span<const std::uint8_t> payload,
                                       std::uint32_t timeoutMs, Done done) override;

    struct Counters;

private:
    EchoResult resultFor(const EchoStep& step, const IpAddress& address, std::uint32_t timeoutMs,
                         std::uint32_t& deliverAfterMs) const;

    EventLoop& loop_;
    std::map<IpAddress, std::vector<EchoStep>> scripts_;
    std::map<IpAddress, std::size_t> nextStep_;
    std::vector<Sent> sent_;
    std::string unavailable_;
    std::shared_ptr<Counters> counters_;
};

// Dotted text of an address held in network order, and back.
std::string dotted(std::uint32_t networkOrder);
std::uint32_t networkOrder(const std::string& dotted);
// An IPv4 (as inet_aton takes it) or IPv6 text as an address; throws for anything else.
IpAddress ipOf(const std::string& text);

}  // namespace quorlan::test
