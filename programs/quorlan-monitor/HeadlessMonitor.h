#pragma once

#include <chrono>
#include <optional>

#include "commands/SiteListFollower.h"
#include "monitor/MonitorEvents.h"
#include "platform/InotifyFileWatcher.h"
#include "platform/PollEventLoop.h"
#include "platform/ThreadBlockingJobs.h"
#include "programs/quorlan-monitor/Arguments.h"
#include "programs/quorlan-monitor/ConsoleWindow.h"
#include "runtime/Runtime.h"

namespace quorlan {

// Exit statuses that scripts rely on.
enum MonitorExit : int { AllUp = 0, SomeDown = 1, UsageError = 2, NoPermission = 3 };

// quorlan-monitor's run: the runtime on a poll loop, stopped by SIGINT or SIGTERM, or
// ended after one pass with --once; its output and exit status. trov.ini, the site list
// and the rules file are followed on disk (a second of quiet after a change), as SIGHUP
// reads them at once: the sites that stay keep their state.
class HeadlessMonitor : public MonitorEventListener {
public:
    // `tracer` traces each site that goes DOWN or comes Up; the runtime's own when null.
    HeadlessMonitor(EventLoop& loop, EchoService& echo, NetworkServices& net, ConsoleWindow& console,
                    const MonitorArguments& args, std::string currentFolder, PathTracer* tracer = nullptr);
    ~HeadlessMonitor() override;

    // Start-up; returns the exit status when the monitor cannot run.
    std::optional<int> start();
    // Runs until a stop signal or, with --once, until every site is decided.
    int run(PollEventLoop& loop);

    void onSignal(int signal);
    void onPassComplete(const PassComplete& pass) override;

    Runtime& runtime() { return runtime_; }
    MonitorSession& session() { return runtime_.session(); }

private:
    std::optional<int> refusal(const StartupReport& report);
    int summarize(std::chrono::nanoseconds now);
    bool tracesRunning();

    ConsoleWindow& console_;
    bool once_;
    bool quiet_;
    Runtime runtime_;
    InotifyFileWatcher watcher_;
    ThreadBlockingJobs jobs_;
    SiteListFollower follower_;
    bool stopping_ = false;
    std::optional<PassComplete> pass_;
    bool decided_ = false;  // --once: the first pass is over and no site is undecided
    std::chrono::nanoseconds startedAt_{0};
};

}  // namespace quorlan
