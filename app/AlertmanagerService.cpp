#include "app/AlertmanagerService.h"

#include <unistd.h>

#include "app/Settings.h"
#include "platform/ProfileFile.h"

namespace quorlan {

namespace {

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace

AlertmanagerSettings parseAlertmanagerSettings(const std::string& settingsText, const std::string& host) {
    const ProfileEntries entries = ProfileText(settingsText).readSection("Alerts");
    AlertmanagerSettings s{entryValue(entries, "Alertmanager"), entryValue(entries, "Vantage")};
    if (s.vantage.empty()) s.vantage = host;
    return s;
}

AlertmanagerSettings ReadAlertmanagerSettings(const ProgramState& state) {
    const ProfileFileText file = readProfileFile(settingsFilePath(state));
    return parseAlertmanagerSettings(file.exists ? file.text : std::string(), hostName());
}

AlertmanagerService::AlertmanagerService(EventLoop& loop, MonitorEventStream& events, const SiteHistory* history,
                                         const AlertmanagerSettings& settings,
                                         std::function<void(const std::string&)> tell, FiringRecord* record)
    : events_(events),
      poster_(loop),
      channel_(AlertmanagerDeps{loop, poster_, alertmanagerPostUrls(settings.urls), settings.vantage,
                                [&events] { return events.wallNow(); },
                                [history](const SiteKey& site) {
                                    return history ? history->lastFailure(site) : std::string();
                                },
                                std::move(tell), record}) {
    events_.subscribe(channel_);
}

AlertmanagerService::~AlertmanagerService() { events_.unsubscribe(channel_); }

std::unique_ptr<AlertmanagerService> startAlertmanager(EventLoop& loop, MonitorEventStream& events,
                                                       const ProgramState& state, const SiteHistory* history,
                                                       std::function<void(const std::string&)> tell) {
    const AlertmanagerSettings settings = ReadAlertmanagerSettings(state);
    if (alertmanagerPostUrls(settings.urls).empty()) return nullptr;
    return std::make_unique<AlertmanagerService>(loop, events, history, settings, std::move(tell));
}

}  // namespace quorlan
