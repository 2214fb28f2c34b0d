#include "commands/SetupApply.h"

#include <algorithm>

#include "settings/Settings.h"
#include "platform/StrToInt.h"

namespace quorlan {

namespace {

constexpr const char* kErrorCaption = "Quorlan";

}  // namespace

std::variant<MonitorSettings, std::string> checkSetupTexts(const SetupTexts& texts) {
    MonitorSettings settings;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const IntResult n = StrToInt(texts[i]);
        if (!n.ok()) return n.error;
        const SettingRow& r = kSettingRows[i];
        // Only typing gets past the up-downs' limits; out-of-range values used to wrap
        // to 16 bits or stall the monitor, so they are refused here.
        if (n.value < r.min || n.value > r.max)
            return std::string(r.caption) + " must be between " + std::to_string(r.min) + " and " +
                   std::to_string(r.max) + ".";
        settings.*r.field = static_cast<std::int16_t>(n.value);
    }
    return settings;
}

SetupApply::SetupApply(SetupApplyDeps deps) : d_(std::move(deps)) {}

void SetupApply::valueChanged() { d_.state.settingsTouched = true; }

void SetupApply::pageChanged() {
    if (!d_.state.settingsTouched) return;
    d_.state.settingsTouched = false;

    // Everything is checked before anything changes, so that a bad text leaves the
    // monitor running with the settings it had.
    auto checked = checkSetupTexts(d_.setup.editTexts());
    if (auto* error = std::get_if<std::string>(&checked)) {
        d_.window.showMessage(*error, kErrorCaption);
        // The boxes must not go on showing what was refused as if it were in effect.
        d_.setup.setPositions(positionsOf(d_.state.settings));
        return;
    }

    d_.stopCycle();
    // A page without the family's choice leaves it as the settings file set it.
    const AddressFamily before = d_.state.settings.addressFamily;
    const AddressFamily family = parseAddressFamily(d_.setup.addressFamilyText()).value_or(before);
    d_.state.settings = std::get<MonitorSettings>(checked);
    d_.state.settings.addressFamily = family;
    // The write may wait for a slow disk; the monitor goes on with the new values meanwhile.
    d_.jobs.run(pingSettingsWrite(d_.state, family != before),
                [&window = d_.window, path = settingsFilePath(d_.state)](const std::string& writeError) {
                    if (!writeError.empty())
                        window.showMessage("The settings could not be saved to " + path + ": " + writeError +
                                               ". The new values are in use until Quorlan is closed.",
                                           kErrorCaption);
                });
    d_.state.currentRow = std::max(d_.state.currentRow - 1, 1);
    const MonitorSettings& s = d_.state.settings;
    d_.timers.packetTimer->setInterval(static_cast<std::uint32_t>(static_cast<std::int32_t>(s.interPacketDelay)));
    d_.timers.siteTimer->setInterval(static_cast<std::uint32_t>(static_cast<std::int32_t>(s.interSiteDelay) * 1000));
    d_.resumeCycle();
}

}  // namespace quorlan
