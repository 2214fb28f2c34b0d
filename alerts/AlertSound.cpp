/*
 * Picks one of two sound events from a change or storm and hands it to a blocking job, which tries
 * the event and then the bell. The job's text result comes back to a completion callback, which
 * reopens the gate for the next sound and passes on the first failure. One flag held between those
 * two steps keeps a single start under way at a time.
 */
#include "alerts/AlertSound.h"

#include <iostream>

#include "state/ProgramState.h"

namespace quorlan {

const char* soundEventFor(bool down) {
    return down ? kConnectivityLostSound : kConnectivityEstablishedSound;
}

std::string playWithFallback(SoundDevice& device, const std::string& eventId) {
    SoundResult r = device.play(eventId);
    // The bell is not its own fallback: asked for directly and not found, it is tried once. A
    // Failed outcome skips the bell too and returns the device's error.
    if (r.outcome == SoundResult::NotFound && eventId != kBellSound) r = device.play(kBellSound);
    switch (r.outcome) {
    case SoundResult::Started:
        return {};
    case SoundResult::NotFound:
        // libcanberra says "not found" for a missing sound device as for a missing sound.
        return "neither \"" + eventId + "\" nor \"" + kBellSound +
               "\" can be played (no sound theme or no sound device)";
    case SoundResult::Failed:
        break;
    }
    return r.error;
}

AlertSound::AlertSound(BlockingJobs& jobs, std::shared_ptr<SoundDevice> device, Report report)
    : jobs_(jobs), device_(std::move(device)), report_(std::move(report)) {
    if (!report_) report_ = [](const std::string& line) { std::cerr << line << std::endl; };
}

AlertSound::~AlertSound() = default;

void AlertSound::alertChange(const StateChange& change) { play(soundEventFor(change.newStatus != SiteStatus::Up)); }

void AlertSound::alertStorm(const StormSummary& summary) {
    // Any site down picks the lost sound, so 1 down among 20 recovered still sounds as a loss.
    if (summary.first) play(soundEventFor(summary.sitesDown > 0));
}

void AlertSound::play(const char* eventId) {
    if (starting_) return;
    starting_ = true;
    // The job owns a share of the device and a copy of the name, so it needs nothing of this
    // object while it runs.
    jobs_.run([device = device_, id = std::string(eventId)] { return playWithFallback(*device, id); },
              [alive = std::weak_ptr<AlertSound*>(alive_)](const std::string& failure) {
                  const auto self = alive.lock();
                  if (!self) return;
                  AlertSound& sound = **self;
                  sound.starting_ = false;
                  if (failure.empty() || sound.reported_) return;
                  sound.reported_ = true;
                  sound.report_("Quorlan: no alert sound: " + failure + ".");
              });
}

}  // namespace quorlan
