/*
 * Plays named events through one libcanberra context, created on first use, and sorts the
 * library's result codes into the outcomes that callers choose by.
 */
#include "alerts/CanberraSoundDevice.h"

#include <canberra.h>

#include <string>

namespace quorlan {

namespace {

SoundResult failure(const char* what, int code) {
    return {SoundResult::Failed, std::string(what) + ": " + ca_strerror(code)};
}

}  // namespace

CanberraSoundDevice::~CanberraSoundDevice() {
    if (context_) ca_context_destroy(context_);
}

SoundResult CanberraSoundDevice::play(const std::string& eventId) {
    if (!context_) {
        ca_context* c = nullptr;
        if (const int r = ca_context_create(&c); r != CA_SUCCESS) return failure("no sound context", r);
        // The closing nullptr ends libcanberra's variadic list of property pairs.
        ca_context_change_props(c, CA_PROP_APPLICATION_NAME, "Quorlan", CA_PROP_APPLICATION_ID, "quorlan",
                                CA_PROP_APPLICATION_ICON_NAME, "quorlan", nullptr);
        if (const int r = ca_context_open(c); r != CA_SUCCESS) {
            ca_context_destroy(c);
            return failure("the sound system cannot be opened", r);
        }
        // Stored only after a successful open, so context_ is either null or ready to play, and a
        // failed attempt starts again from nothing.
        context_ = c;
    }
    // Returns once playback has started; the sound plays on in libcanberra's own thread.
    const int r = ca_context_play(context_, 0, CA_PROP_EVENT_ID, eventId.c_str(), nullptr);
    if (r == CA_SUCCESS) return {};
    // Kept apart from other errors because playWithFallback tries the bell on this outcome alone.
    if (r == CA_ERROR_NOTFOUND) return {SoundResult::NotFound, ca_strerror(r)};
    return failure("the sound cannot be played", r);
}

}  // namespace quorlan
