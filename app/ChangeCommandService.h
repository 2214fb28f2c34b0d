#pragma once

#include <memory>
#include <string>

#include "alerts/ChangeCommand.h"
#include "app/SiteHistory.h"
#include "monitor/MonitorEvents.h"
#include "platform/EventLoop.h"
#include "platform/PosixProcessLauncher.h"

namespace quorlan {

// The command on change of one program: its launcher, and the command listening to the
// program's monitor events while this lives. Subscribe after the history, so that the
// evidence of a change includes the echo that made it.
class ChangeCommandService {
public:
    // `history` gives QUORLAN_EVIDENCE; none without it.
    ChangeCommandService(EventLoop& loop, MonitorEventStream& events, const SiteHistory* history,
                         ChangeCommandReports reports, ChangeCommandLimits limits = {});
    ~ChangeCommandService();
    ChangeCommandService(const ChangeCommandService&) = delete;
    ChangeCommandService& operator=(const ChangeCommandService&) = delete;

    ChangeCommand& command() { return command_; }

private:
    MonitorEventStream& events_;
    PosixProcessLauncher launcher_;
    ChangeCommand command_;
};

// A line "<program>: <text>" on standard error.
void tellOnStandardError(const std::string& program, const std::string& text);

// Every report on standard error under the program's name: for a program without a window.
ChangeCommandReports reportsOnStandardError(const std::string& program);

}  // namespace quorlan
