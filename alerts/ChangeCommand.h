#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "causes/BehindNews.h"
#include "monitor/MonitorEvents.h"
#include "planned/PlannedNews.h"
#include "platform/EventLoop.h"
#include "platform/ProcessLauncher.h"

namespace quorlan {

// Where the command's troubles go. `tellUser` is for what the user must act on (the
// window's message box, or standard error where there is no window); `note` always goes
// to standard error.
struct ChangeCommandReports {
    std::function<void(const std::string&)> tellUser;
    std::function<void(const std::string&)> note;
};

struct ChangeCommandLimits {
    int running = 4;      // at once; a storm must not fork a process per site
    std::size_t queued = 1000;
    std::chrono::milliseconds runTime{30000};  // then the command's group is killed
};

struct ChangeCommandDeps {
    EventLoop& loop;
    ProcessLauncher& launcher;
    ChangeCommandReports reports;
    // The site's last failure in words, for QUORLAN_LAST_FAILURE and a DOWN's
    // QUORLAN_EVIDENCE; none when empty.
    std::function<std::string(const SiteKey&)> evidence = {};
    ChangeCommandLimits limits = {};
};

// Runs the user's command (trov.ini [Alerts] Command=) once for every state change that
// is news, with the status, address, clock text and location as its arguments and in
// QUORLAN_* variables. A few run at once, the rest wait in a bounded queue; what the
// queue cannot take is counted and told once the storm has drained.
class ChangeCommand : public MonitorEventListener {
public:
    explicit ChangeCommand(ChangeCommandDeps deps);
    ~ChangeCommand() override;
    ChangeCommand(const ChangeCommand&) = delete;
    ChangeCommand& operator=(const ChangeCommand&) = delete;

    // The executable's path; empty runs nothing. Runs already waiting keep their path.
    void setCommand(std::string path);
    const std::string& command() const { return path_; }

    void onStateChange(const StateChange& change) override;
    // A link that becomes degraded runs it with status "Degraded" and the reason as its
    // evidence; one that recovers with "Recovered". Off when `on` is false ([Alerts]
    // DegradedCommand=0).
    void onDegradedChange(const DegradedChange& change) override;
    void setDegradedRuns(bool on) { degradedRuns_ = on; }
    // Changes that maintenance, a silence or an acknowledgement keep back run nothing.
    void holdBackWith(const PlannedNews* planned) { planned_ = planned; }
    // Sites behind a failed parent run nothing; the parent's run gets QUORLAN_BEHIND and
    // QUORLAN_BEHIND_SITES.
    void behindWith(BehindNews* behind) { behind_ = behind; }
    // Runs the command once more when the change's trace is in, with QUORLAN_STATUS=TRACE,
    // the verdict in QUORLAN_PATH and the hops in QUORLAN_TRACE.
    void onTrace(const TraceTaken& trace) override;
    // Runs the command when a named site's address in use changes, with
    // QUORLAN_STATUS=AddressChanged and the addresses in QUORLAN_OLD_IP and QUORLAN_NEW_IP;
    // not while a hold covers the site.
    void onAddressChange(const AddressChange& change) override;
    // The program's clock text for runs whose event has none (an address change).
    void tellTimeWith(std::function<std::string()> clockText) { clockText_ = std::move(clockText); }

    int running() const { return static_cast<int>(running_.size()); }
    std::size_t waiting() const { return queue_.size(); }

private:
    const PlannedNews* planned_ = nullptr;
    BehindNews* behind_ = nullptr;
    std::function<std::string()> clockText_;
    struct Run {
        std::string path;
        std::string status, address, clockText, location, evidence;
        std::string lastFailure = {};  // the site's last failed echo, whatever the change
        // A trace's run: the change it follows, the verdict and the hops; empty otherwise.
        std::string traceOf = {}, verdict = {}, hops = {};
        // A parent's change: how many sites sit behind it, and their addresses one a line.
        std::string behind = {}, behindSites = {};
        std::string oldIp = {}, newIp = {};  // an address change's run
        ProcessRequest request() const;
        std::string site() const;
    };
    struct Active;

    void take(Run run);
    void startWaiting();
    void start(Run run);
    void ended(Active* active, const ProcessExit& how);
    void timedOut(Active* active);
    void reportDropsOnceDrained();
    void tellUser(std::string text);
    void note(const std::string& text);

    ChangeCommandDeps d_;
    // A parent's run waits for the sites behind it to be decided; one that comes after this
    // object is gone does nothing.
    std::shared_ptr<ChangeCommand*> alive_ = std::make_shared<ChangeCommand*>(this);
    std::string path_;
    bool degradedRuns_ = true;
    std::deque<Run> queue_;
    std::list<std::unique_ptr<Active>> running_;
    std::set<std::string> reportedUnstartable_;  // once per path and run
    std::uint64_t dropped_ = 0;  // since the last report
};

}  // namespace quorlan
