#pragma once

#include <array>
#include <functional>
#include <string>
#include <variant>

#include "state/WindowTimers.h"
#include "state/ProgramState.h"
#include "platform/BlockingJobs.h"
#include "state/WindowOps.h"

namespace quorlan {

// The Setup page's texts checked as a whole: the new settings, or the one message that
// says what is wrong with the first bad text.
std::variant<MonitorSettings, std::string> checkSetupTexts(const SetupTexts& texts);

struct SetupApplyDeps {
    ProgramState& state;
    SetupControls& setup;
    WindowTimers& timers;   // siteTimer and packetTimer take the new intervals
    WindowShell& window;  // messages
    std::function<void()> stopCycle;    // MonitorCycle::stop
    std::function<void()> resumeCycle;  // MonitorCycle::resume
    BlockingJobs& jobs;                 // the settings file is written here
};

// Applies the Setup page when the user leaves it after changing a value.
class SetupApply {
public:
    explicit SetupApply(SetupApplyDeps deps);

    // An up-down arrow moved a value, or the user typed into an edit: either way the page
    // now shows something to apply when it is left.
    void valueChanged();
    // The page control switched pages.
    void pageChanged();

private:
    SetupApplyDeps d_;
};

}  // namespace quorlan
