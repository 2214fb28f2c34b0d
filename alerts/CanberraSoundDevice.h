#pragma once

#include "alerts/SoundDevice.h"

struct ca_context;

namespace quorlan {

// The desktop's sound theme through libcanberra. The context is opened at the first
// sound, on the thread that plays, and kept; a failed open is tried again next time.
class CanberraSoundDevice : public SoundDevice {
public:
    CanberraSoundDevice() = default;
    ~CanberraSoundDevice() override;
    CanberraSoundDevice(const CanberraSoundDevice&) = delete;
    CanberraSoundDevice& operator=(const CanberraSoundDevice&) = delete;

    SoundResult play(const std::string& eventId) override;

private:
    ca_context* context_ = nullptr;
};

}  // namespace quorlan
