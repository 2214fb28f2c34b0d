#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "net/NameResolver.h"
#include "net/NetworkServices.h"

namespace quorlan {

// Texts are byte strings as read from files and the network; the window shows them as
// UTF-8, or as Latin-1 where they are not valid UTF-8.
using Text = std::string;

namespace fixed {
inline constexpr const char* Up = "Up";
inline constexpr const char* Down = "DOWN";
inline constexpr const char* DateTimeLabel = "Date/Time: ";
inline constexpr const char* Idle = "Idle";
inline constexpr const char* NoPermissionToPing = "No permission to ping (see Help)";
inline constexpr const char* SettingsFileName = "trov.ini";
inline constexpr const char* PingSection = "Ping";
inline constexpr const char* DatFileSection = "DatFile";
}  // namespace fixed

struct MonitorSettings {
    std::int16_t pingTimeout = 2;          // seconds
    std::int16_t packetsPerSite = 2;
    std::int16_t interPacketDelay = 1000;  // milliseconds
    std::int16_t interSiteDelay = 3;       // seconds
    // Visits in flight together; 1 is one after another. A pass over a list of a few
    // dozen sites one at a time took minutes, long enough to miss a short outage.
    std::int16_t sitesAtOnce = 64;
    std::int16_t downAfter = 1;  // failed visits in a row before a site is DOWN
    std::int16_t upAfter = 1;    // good visits in a row before a DOWN site is Up again
    std::int16_t lossWarn = 10;  // percent of the last 100 echoes lost that marks a link degraded; 0 off
    std::int16_t rttWarn = 0;    // average round trip in ms that marks a link degraded; 0 off
    // Echo requests a second over all visits side by side. Past 1,000 a pass over
    // thousands of sites is quicker, and a slow link may be flooded.
    std::int16_t echoesPerSecond = 1000;
    // Which of a name's addresses the monitor uses: Any takes the resolver's first.
    AddressFamily addressFamily = AddressFamily::Any;
};

using Payload = std::array<std::uint8_t, 32>;

// 31 ASCII digits and a zero byte: the request data of every echo.
constexpr Payload makeEchoPayload() {
    Payload p{};
    for (int i = 0; i < 31; ++i) p[i] = static_cast<std::uint8_t>('0' + i % 10);
    p[31] = 0;
    return p;
}

// The values the whole program shares. One instance lives for the whole run; it is
// handed to the parts that need it rather than reached through a global.
struct ProgramState {
    static constexpr std::int32_t ReplyBufferSize = 256;
    static constexpr std::size_t NetworkRecordSize = quorlan::NetworkRecordSize;
    static constexpr char LogSeparator = '\t';

    ProgramState()
        : monitorReplyBuffer(new std::uint8_t[ReplyBufferSize]),
          pingReplyBuffer(new std::uint8_t[ReplyBufferSize]),
          networkRecord(new std::uint8_t[NetworkRecordSize]()) {}

    // Released by Startup::close; null afterwards.
    std::unique_ptr<std::uint8_t[]> monitorReplyBuffer;
    std::unique_ptr<std::uint8_t[]> pingReplyBuffer;
    std::unique_ptr<std::uint8_t[]> networkRecord;
    bool networkRecordFilled = false;  // the record holds what network start-up wrote

    MonitorSettings settings;
    std::int32_t currentRow = 0;
    std::int32_t packetCount = 0;
    std::int32_t manualPingCount = 0;
    bool settingsTouched = false;

    // [0] serves the monitor probe, [1] the Ping page; neither is ever written.
    const std::array<Payload, 2> echoPayload{makeEchoPayload(), makeEchoPayload()};

    Text dataFilePath;
    Text programFolder;  // the folder current at start-up, ending in "/"
    Text settingsFile;   // the settings file named on the command line; "" for ProgramFolder's
    Text hostName;
    Text hostAddress;
    Text clockText;
    // How IPv6 is pinged, in start-up's words; the record's description tells IPv4's.
    Text ipv6EchoMethod;
};

}  // namespace quorlan
