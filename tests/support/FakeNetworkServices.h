/*
 * Stands in for the network start-up, host name and address calls, and for the echo service, with
 * results that a test sets in plain fields. Calls are counted or recorded so that a test can check
 * them afterwards. Start-up and cleanup also go to an optional shared event list, which shows
 * their order among other fakes' events.
 */
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "net/NetworkServices.h"
#include "net/EchoService.h"

namespace quorlan::test {

// Network services with answers chosen by the test; records its calls in `events`.
struct FakeNetworkServices : NetworkServices {
    // The list is borrowed, not owned: it must outlive this object, and null turns the recording
    // off.
    explicit FakeNetworkServices(std::vector<std::string>* events = nullptr) : events(events) {}

    int startup(std::uint16_t version, std::uint8_t* record) override {
        requestedVersion = version;
        if (events) events->push_back("net startup");
        // The record is filled on success only, with four bytes and no terminator, so it must have
        // room for four.
        if (startupResult == 0 && record) std::memcpy(record, "FAKE", 4);
        return startupResult;
    }
    void cleanup() override {
        ++cleanups;
        if (events) events->push_back("net cleanup");
    }
    std::optional<std::string> hostName() override { return name; }
    // The same address is returned for any host; askedAddressOf shows which was asked.
    std::optional<std::array<std::uint8_t, 4>> firstAddress(const std::string& host) override {
        askedAddressOf.push_back(host);
        return address;
    }
    std::optional<std::array<std::uint8_t, 4>> interfaceAddress() override { return interface; }

    int startupResult = 0;
    std::optional<std::string> name = std::string("monitor-pc");
    std::optional<std::array<std::uint8_t, 4>> address = std::array<std::uint8_t, 4>{192, 168, 0, 7};
    std::optional<std::array<std::uint8_t, 4>> interface;  // none: the resolver's answer counts
    std::uint16_t requestedVersion = 0;
    int cleanups = 0;
    std::vector<std::string> askedAddressOf;
    std::vector<std::string>* events;
};

// An echo service that only says which method it has; sending is never asked of it.
struct StubEchoService : EchoService {
    explicit StubEchoService(EchoMethod m = EchoMethod::DatagramSocket, std::string reason = {})
        : m(m), reason(std::move(reason)) {}
    EchoMethod method() const override { return m; }
    std::string unavailableReason() const override { return reason; }
    // Returns null and drops the callback uncalled, so no reply can ever arrive.
    std::unique_ptr<EchoExchange> send(const IpAddress&, std::span<const std::uint8_t>, std::uint32_t,
                                       Done) override {
        return nullptr;
    }
    EchoMethod m;
    std::string reason;
};

}  // namespace quorlan::test
