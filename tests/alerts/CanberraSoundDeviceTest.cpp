#include "alerts/CanberraSoundDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "alerts/AlertSound.h"

namespace quorlan {
namespace {

// The real library, where this machine has no sound device: each call comes back with an
// answer instead of waiting for a device. A hang shows as a call still running after a
// minute, far beyond anything a sound takes to start.
TEST(CanberraSoundDevice, PlayingWithoutASoundDeviceReturnsAnAnswer) {
    if (std::filesystem::exists("/dev/snd")) GTEST_SKIP() << "this machine has a sound device";
    auto device = std::make_shared<CanberraSoundDevice>();
    for (const char* id : {kConnectivityLostSound, kBellSound}) {
        std::promise<SoundResult> answer;
        std::future<SoundResult> call = answer.get_future();
        // Detached, so that a hung call fails this test instead of holding it forever.
        std::thread([device, id, answer = std::move(answer)]() mutable { answer.set_value(device->play(id)); })
            .detach();
        ASSERT_EQ(call.wait_for(std::chrono::minutes(1)), std::future_status::ready) << id;
        const SoundResult r = call.get();
        // No device reads as "not found" (ALSA) or a failure with the library's words.
        EXPECT_NE(r.outcome, SoundResult::Started) << id;
        if (r.outcome == SoundResult::Failed) {
            EXPECT_FALSE(r.error.empty()) << id;
        }
    }
}

}  // namespace
}  // namespace quorlan
