#include "ping/EchoExchangeRunner.h"

#include <algorithm>
#include <cstring>

#include "platform/Inet.h"

namespace quorlan {

namespace {

// Offsets of the fields of the first reply record, as the reply buffer holds it.
constexpr std::size_t AddressOffset = 0;
constexpr std::size_t StatusOffset = 4;
constexpr std::size_t RoundTripOffset = 8;
constexpr std::size_t DataSizeOffset = 12;
constexpr std::size_t TtlOffset = 20;
constexpr std::size_t RecordSize = 32;  // the whole record, options pointer included
static_assert(RecordSize <= static_cast<std::size_t>(ProgramState::ReplyBufferSize));

// A negative setting must never turn into an unbounded or 49-day wait.
std::uint32_t timeoutMs(std::int16_t pingTimeoutSeconds) {
    return static_cast<std::uint32_t>(std::max<std::int32_t>(pingTimeoutSeconds, 0)) * 1000u;
}

void writeReplyRecord(std::uint8_t* buffer, const EchoReply& reply) {
    std::memcpy(buffer + AddressOffset, &reply.address, 4);
    std::memcpy(buffer + StatusOffset, &reply.status, 4);
    std::memcpy(buffer + RoundTripOffset, &reply.roundTripMs, 4);
    std::memcpy(buffer + DataSizeOffset, &reply.dataSize, 2);
    buffer[TtlOffset] = reply.ttl;
}

EchoReply readReplyRecord(const std::uint8_t* buffer) {
    EchoReply reply;
    std::memcpy(&reply.address, buffer + AddressOffset, 4);
    std::memcpy(&reply.status, buffer + StatusOffset, 4);
    std::memcpy(&reply.roundTripMs, buffer + RoundTripOffset, 4);
    std::memcpy(&reply.dataSize, buffer + DataSizeOffset, 2);
    reply.ttl = buffer[TtlOffset];
    return reply;
}

}  // namespace

struct EchoExchangeRunner::Impl {
    Impl(EchoService& s, const Payload& p, std::uint8_t* buffer)
        : service(s), payload(p), replyBuffer(buffer) {}

    EchoService& service;
    const Payload& payload;
    std::uint8_t* replyBuffer;

    Payload request{};  // the exchange's own copy; the shared payload is never written
    std::unique_ptr<EchoExchange> exchange;
    // The last finished exchange is kept until the next one finishes: its callback may
    // still be on the stack when our done handler starts another exchange.
    std::unique_ptr<EchoExchange> finished;
    std::uint64_t generation = 0;
    std::uint32_t timeoutMs = 0;

    void complete(std::uint64_t gen, const EchoResult& result, const Done& done) {
        if (gen != generation) return;  // cancelled or superseded
        ++generation;                   // one result per exchange
        finished = std::move(exchange);
        writeReplyRecord(replyBuffer, result.reply);
        ExchangeOutcome outcome;
        outcome.addressAccepted = true;
        outcome.handleOpened = true;
        outcome.replyCount = result.outcome == EchoOutcome::Reply ? 1 : 0;
        outcome.firstReply = readReplyRecord(replyBuffer);
        outcome.firstReply.from = result.reply.from;  // the record holds IPv4's four bytes
        outcome.result = result;
        outcome.timeoutMs = timeoutMs;
        done(outcome);
    }
};

EchoExchangeRunner::EchoExchangeRunner(EchoService& service, const Payload& payload,
                                       std::uint8_t* replyBuffer)
    : impl_(std::make_unique<Impl>(service, payload, replyBuffer)) {}

EchoExchangeRunner::~EchoExchangeRunner() { cancel(); }

void EchoExchangeRunner::start(const std::string& addressText, std::int16_t pingTimeoutSeconds,
                               Done done) {
    // All ones is the parser's refusal, which 255.255.255.255 gives as well.
    const std::uint32_t v4 = InetAddr(addressText);
    if (v4 != 0xffffffffu) return start(IpAddress::v4(v4), pingTimeoutSeconds, std::move(done));
    if (const auto v6 = parseIpv6(addressText)) return start(*v6, pingTimeoutSeconds, std::move(done));
    cancel();
    ExchangeOutcome refused;
    refused.result.outcome = EchoOutcome::SendError;
    refused.result.detail = "'" + addressText + "' is not an IP address.";
    done(refused);
}

void EchoExchangeRunner::start(const IpAddress& address, std::int16_t pingTimeoutSeconds, Done done) {
    cancel();
    Impl& d = *impl_;
    const std::uint64_t gen = d.generation;

    ExchangeOutcome refused;
    refused.result.outcome = EchoOutcome::SendError;
    refused.addressAccepted = true;

    d.request = d.payload;
    d.timeoutMs = timeoutMs(pingTimeoutSeconds);
    auto finish = std::make_shared<Done>(std::move(done));
    Impl* self = impl_.get();
    auto exchange = d.service.send(
        address, d.request, d.timeoutMs,
        [self, gen, finish](const EchoResult& r) { self->complete(gen, r, *finish); });
    if (!exchange) {
        refused.result.detail = d.service.unavailableReason();
        (*finish)(refused);
        return;
    }
    if (gen != d.generation) {
        // The service answered inside send(), against its contract; the record is in
        // the buffer already and must not be overwritten.
        d.finished = std::move(exchange);
        return;
    }
    std::fill_n(d.replyBuffer, ProgramState::ReplyBufferSize, std::uint8_t{' '});
    d.exchange = std::move(exchange);
}

void EchoExchangeRunner::cancel() {
    ++impl_->generation;
    impl_->exchange.reset();
}

bool EchoExchangeRunner::busy() const { return impl_->exchange != nullptr; }

}  // namespace quorlan
