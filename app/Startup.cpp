#include "app/Startup.h"

#include "app/Layout.h"
#include "settings/Settings.h"
#include "net/PosixNetworkServices.h"
#include "platform/Inet.h"
#include "sites/SiteListLoader.h"

namespace quorlan {

namespace {

constexpr std::uint16_t WinsockVersion11 = 0x0101;

std::string folderWithSlash(const std::string& folder) {
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + "/";
}

// Settings are sign-extended and multiplied in 32 bits; the timer takes the bit pattern,
// so 0 never fires and a negative setting becomes a very long interval.
std::uint32_t intervalMs(std::int16_t setting, std::int32_t factor) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(setting) * factor);
}

}  // namespace

void applyTimerIntervals(const MonitorSettings& settings, WindowTimers& timers) {
    timers.packetTimer->setInterval(intervalMs(settings.interPacketDelay, 1));
    timers.siteTimer->setInterval(intervalMs(settings.interSiteDelay, 1000));
}

Startup::Startup(StartupDeps deps)
    : d_(std::move(deps)),
      clock_(d_.state, *d_.timers.clockTimer, d_.panels, d_.wallClock ? *d_.wallClock : systemClock_) {}

StartupReport Startup::start() {
    StartupReport report;
    ProgramState& s = d_.state;
    s.programFolder = folderWithSlash(d_.currentFolder);
    d_.window.setActivePage(Page::Monitor);
    d_.window.setWidth(scaledWidth(d_.window.width(), 1.4));
    const char* titles[SiteGrid::ColumnCount] = {"IP Address", "Location", "Status", "Since"};
    for (int c = 0; c < SiteGrid::ColumnCount; ++c) d_.grid.setCell(c, 0, titles[c]);
    d_.panels.setPanelText(1, fixed::Idle);
    const std::string settingsProblem =
        d_.settings ? applyMonitorSettings(*d_.settings, s, d_.setup) : ReadSettings(s, d_.setup);
    report.settingsProblem = settingsProblem;
    if (d_.settings && settingsProblem.empty()) tellSettingsNotes(d_.settings->settings);
    applyTimerIntervals(s.settings, d_.timers);

    if (d_.net.startup(WinsockVersion11, s.networkRecord.get()) != 0) {
        d_.window.showMessage("Usable Winsock.dll Not Found", "Winsock Error");
        tellSettingsProblem(settingsProblem);
        report.networkFailed = true;
        return report;
    }
    s.networkRecordFilled = true;
    s.ipv6EchoMethod = PosixNetworkServices::describeIpv6(d_.echo.methodFor(IpAddress::Family::V6));

    identifyHost();
    const SiteListLoad siteList = LoadSiteList(s.dataFilePath, d_.grid, d_.panels);
    d_.window.setWidth(d_.window.width() + 20);
    // The clock is set before the cycle can start: with a site delay of 0 the first visit
    // comes before the first tick, and its log line would have no time.
    clock_.tick();
    d_.timers.clockTimer->setEnabled(true);
    if (d_.startCycle)
        d_.startCycle();
    else
        d_.timers.siteTimer->setEnabled(true);
    d_.timers.packetTimer->setEnabled(false);
    d_.timers.pingTimer->setEnabled(false);
    tellSettingsProblem(settingsProblem);
    tellWhatIsMissing(siteList);
    report.siteList = siteList;
    report.echoUnavailable = d_.echo.method() == EchoMethod::None;
    return report;
}

void Startup::tellSettingsProblem(const std::string& problem) {
    if (problem.empty()) return;
    d_.window.showMessage(d_.server ? problem + "." : "Quorlan starts with the default settings. " + problem + ".",
                          "Quorlan");
}

void Startup::tellSettingsNotes(const ProgramSettings& settings) {
    const std::string file = settingsFilePath(d_.state) + ": ";
    for (const std::string& wrong : settings.wrong) d_.window.showMessage(file + wrong + ".", "Quorlan");
    if (d_.server)
        for (const std::string& note : settings.ping.outsideSetup) d_.window.showMessage(file + note + ".", "Quorlan");
}

void Startup::identifyHost() {
    ProgramState& s = d_.state;
    const std::optional<std::string> name = d_.net.hostName();
    if (!name) {
        s.hostName = "Unknown:";
        return;
    }
    s.hostName = *name;
    // The address the host is reached at; the resolver's answer for its name is often a
    // loopback one from /etc/hosts, so it is asked only when no interface has an address.
    auto address = d_.net.interfaceAddress();
    if (!address) address = d_.net.firstAddress(*name);
    s.hostAddress = address ? FormatDottedAddress(*address) : "Unknown:";
}

// A monitor that cannot read its sites or send an echo would show nothing without saying
// why; tell the user once, after start-up is complete.
void Startup::tellWhatIsMissing(const SiteListLoad& siteList) {
    if (!siteList.openError.empty())
        d_.window.showMessage("The site list could not be opened: " + siteList.openError, "Quorlan");
    if (!siteList.noSiteReason.empty()) d_.window.showMessage(siteList.noSiteReason, "Quorlan");
    if (d_.echo.method() == EchoMethod::None) {
        std::string reason = d_.echo.unavailableReason();
        if (reason.empty()) reason = "No ICMP echo socket can be opened, so no site can be probed.";
        d_.window.showMessage(reason, "Quorlan");
    }
}

void Startup::close() {
    if (closed_) return;
    closed_ = true;
    ProgramState& s = d_.state;
    s.monitorReplyBuffer.reset();
    s.pingReplyBuffer.reset();
    d_.net.cleanup();
    s.networkRecord.reset();
    s.networkRecordFilled = false;
}

}  // namespace quorlan
