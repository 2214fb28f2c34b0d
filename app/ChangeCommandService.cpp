/*
 * Subscribes a change command to the monitor events for the lifetime of the service, and supplies
 * reports that go to standard error.
 */
#include "app/ChangeCommandService.h"

#include <cstdio>


namespace quorlan {

ChangeCommandService::ChangeCommandService(EventLoop& loop, MonitorEventStream& events, const SiteHistory* history,
                                           ChangeCommandReports reports, ChangeCommandLimits limits)
    : events_(events),
      launcher_(loop),
      command_(ChangeCommandDeps{loop, launcher_, std::move(reports),
                                 [history](const SiteKey& site) {
                                     // The lambda holds the bare pointer, so a history that is
                                     // given must outlive command_.
                                     return history ? history->lastFailure(site) : std::string();
                                 },
                                 limits}) {
    events_.subscribe(command_);
}

// The stream must still exist here, as it is held by reference.
ChangeCommandService::~ChangeCommandService() { events_.unsubscribe(command_); }

void tellOnStandardError(const std::string& program, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
}

ChangeCommandReports reportsOnStandardError(const std::string& program) {
    // Captures program by value, because the returned reports are called after this function's
    // argument may be gone.
    const auto toStderr = [program](const std::string& text) { tellOnStandardError(program, text); };
    return {toStderr, toStderr};
}

}  // namespace quorlan
