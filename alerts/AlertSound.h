#pragma once

#include <functional>
#include <memory>
#include <string>

#include "alerts/ChangeStorms.h"
#include "alerts/SoundDevice.h"
#include "platform/BlockingJobs.h"

namespace quorlan {

// The freedesktop sound theme's events for a link lost and found, and the one every
// theme has.
inline constexpr const char* kConnectivityLostSound = "network-connectivity-lost";
inline constexpr const char* kConnectivityEstablishedSound = "network-connectivity-established";
inline constexpr const char* kBellSound = "bell";

const char* soundEventFor(bool down);

// Plays `eventId`, or the bell where the theme has no such sound. Returns why nothing
// plays, or "" when a sound started.
std::string playWithFallback(SoundDevice& device, const std::string& eventId);

// Plays a sound for each change told alone and one for a whole storm, while switched on.
// The sound device is used on `jobs`' thread; a sound asked for while the previous one is
// still being started is dropped rather than queued behind a slow sound server. The
// first failure goes to `report` (standard error when empty), and no other.
class AlertSound : public AlertSink {
public:
    using Report = std::function<void(const std::string& line)>;

    AlertSound(BlockingJobs& jobs, std::shared_ptr<SoundDevice> device, Report report = {});
    ~AlertSound() override;

    void setEnabled(bool on) { enabled_ = on; }
    bool alertsWanted() const override { return enabled_; }
    void alertChange(const StateChange& change) override;
    void alertStorm(const StormSummary& summary) override;

private:
    void play(const char* eventId);

    BlockingJobs& jobs_;
    std::shared_ptr<SoundDevice> device_;
    Report report_;
    bool enabled_ = true;
    bool starting_ = false;
    bool reported_ = false;
    std::shared_ptr<AlertSound*> alive_ = std::make_shared<AlertSound*>(this);
};

}  // namespace quorlan
