#pragma once

#include <string>

namespace quorlan {

struct SoundResult {
    enum Outcome { Started, NotFound, Failed } outcome = Started;
    std::string error;  // the library's words for a failure
};

// Plays a sound event of the desktop's sound theme. It may block (opening the sound
// server can take time): call it off the window's thread, one call at a time.
class SoundDevice {
public:
    virtual ~SoundDevice() = default;
    // Starts the event's sound and returns; the sound plays on by itself.
    virtual SoundResult play(const std::string& eventId) = 0;
};

}  // namespace quorlan
