/*
 * Runs the user's executable for state, degraded, trace and address events that pass the filters.
 * Each handler fills a Run and hands it to take, which starts it, queues it or counts it as
 * dropped. When a process exits, ended reports a bad end, frees the slot and lets startWaiting
 * move the queue on. A timer per process kills its group when it runs too long. The exit and timer
 * callbacks hold a raw Active pointer, so an Active stays in running_ until its exit is handled.
 */
#include "alerts/ChangeCommand.h"

#include <cstring>

#include "alerts/ChangeNews.h"
#include "alerts/TraceText.h"
#include "net/PathTraceText.h"

namespace quorlan {

namespace {

// Whole seconds are shortened: 30000 ms gives "30 s", while 1500 ms stays "1500 ms".
std::string spanText(std::chrono::milliseconds span) {
    const auto ms = span.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

// One started process. It is held by unique_ptr so that its address stays the same when it moves
// into running_, since the callbacks are given that address earlier.
struct ChangeCommand::Active {
    Run run;
    std::unique_ptr<RunningProcess> process;
    std::unique_ptr<Timer> limit;
    bool killed = false;
};

// Every variable the help documents is set, empty where it says nothing, and no other
// QUORLAN_* is passed on: a script must never read what the program itself inherited.
ProcessRequest ChangeCommand::Run::request() const {
    return ProcessRequest{path,
                          {status, address, clockText, location},
                          {{"QUORLAN_STATUS", status},
                           {"QUORLAN_ADDRESS", address},
                           {"QUORLAN_LOCATION", location},
                           {"QUORLAN_TIME", clockText},
                           {"QUORLAN_EVIDENCE", evidence},
                           {"QUORLAN_LAST_FAILURE", lastFailure},
                           {"QUORLAN_TRACE_OF", traceOf},
                           {"QUORLAN_PATH", verdict},
                           {"QUORLAN_TRACE", hops},
                           {"QUORLAN_BEHIND", behind},
                           {"QUORLAN_BEHIND_SITES", behindSites},
                           {"QUORLAN_OLD_IP", oldIp},
                           {"QUORLAN_NEW_IP", newIp}},
                          "QUORLAN_"};
}

// Tests traceOf and newIp before the status, because such runs carry a marker ("TRACE",
// "AddressChanged") in status that is not a state the site changed to.
std::string ChangeCommand::Run::site() const {
    const std::string where = location.empty() ? address : address + " (" + location + ")";
    if (!traceOf.empty()) return "the trace of " + where + " after its change to " + traceOf;
    if (!newIp.empty()) return "the change of address of " + where + " to " + newIp;
    return "the change of " + where + " to " + status;
}

ChangeCommand::ChangeCommand(ChangeCommandDeps deps) : d_(std::move(deps)) {}

// Commands still running finish on their own; what waits is said to be lost.
ChangeCommand::~ChangeCommand() {
    // Runs still queued join the drops not yet reported: 3 waiting and 2 dropped are told as 5. It
    // goes through note, which writes at once, as tellUser needs another turn of the loop.
    dropped_ += queue_.size();
    queue_.clear();
    if (dropped_ > 0)
        note("the command on change " + path_ + " was not run for " + std::to_string(dropped_) +
                        " change(s): the program ended first.");
}

void ChangeCommand::setCommand(std::string path) { path_ = std::move(path); }

void ChangeCommand::onStateChange(const StateChange& change) {
    if (path_.empty() || !isNews(change, planned_, behind_)) return;
    const std::string lastFailure = d_.evidence ? d_.evidence(change.site) : std::string();
    // A change to Up was made by answers: the last failure is history, not its evidence.
    const bool up = change.newStatus == SiteStatus::Up;
    Run run{path_, statusText(change.newStatus), change.site.address, change.clockText, change.site.location,
            up ? std::string() : lastFailure, lastFailure};
    if (!behind_) {
        take(std::move(run));
        return;
    }
    // Holds its own copies of the site and the run, since it may be called after `change` is gone.
    // It moves the run out, so it is good for one call.
    auto withCount = [this, site = change.site, run = std::move(run)]() mutable {
        const BehindCount count = behind_->countOf(site);
        if (!count.behind.empty()) {
            run.behind = std::to_string(count.behind.size());
            for (const SiteKey& s : count.behind) run.behindSites += s.address + "\n";
        }
        take(std::move(run));
    };
    if (up) {
        withCount();
        return;
    }
    // A parent's DOWN runs once the sites behind it are known, 2 s after it at the latest.
    behind_->whenSettled(change.site, [alive = std::weak_ptr<ChangeCommand*>(alive_), withCount]() mutable {
        if (alive.lock()) withCount();
    });
}

void ChangeCommand::onDegradedChange(const DegradedChange& change) {
    if (path_.empty() || !degradedRuns_ || !isNews(change, planned_)) return;
    const std::string lastFailure = d_.evidence ? d_.evidence(change.site) : std::string();
    take(Run{path_, change.degraded ? "Degraded" : "Recovered", change.site.address, change.clockText,
             change.site.location, change.reason, lastFailure});
}

void ChangeCommand::onTrace(const TraceTaken& trace) {
    // The trace of a change kept back is kept back with it.
    if (path_.empty() || (planned_ && planned_->heldBack(trace.site))) return;
    // The two empty fields are evidence and lastFailure. The status the site changed to goes into
    // traceOf, which also makes site() word this run as a trace.
    Run run{path_, "TRACE", trace.site.address, trace.clockText, trace.site.location, {}, {}, statusText(trace.status)};
    run.verdict = verdictOf(trace.trace);
    run.hops = traceHopLines(trace.trace);
    take(std::move(run));
}

void ChangeCommand::onAddressChange(const AddressChange& change) {
    if (path_.empty() || (planned_ && planned_->heldNow(change.site))) return;
    // Without a clock the time is empty but still passed, so the location stays the fourth
    // argument.
    Run run{path_, "AddressChanged", change.site.address, clockText_ ? clockText_() : std::string(),
            change.site.location, {}, {}};
    run.oldIp = toString(change.oldAddress);
    run.newIp = toString(change.newAddress);
    take(std::move(run));
}

void ChangeCommand::take(Run run) {
    // A new run starts at once only if nothing waits, so it cannot overtake older ones. With the
    // default limits and no run ending, the first 4 start, the next 1000 wait and the 1005th is
    // only counted.
    if (queue_.empty() && running() < d_.limits.running) {
        start(std::move(run));
        reportDropsOnceDrained();
    } else if (queue_.size() < d_.limits.queued) {
        queue_.push_back(std::move(run));
    } else {
        ++dropped_;
    }
}

void ChangeCommand::startWaiting() {
    // A start that fails takes no slot, so the loop goes straight on to the next run in the queue.
    while (!queue_.empty() && running() < d_.limits.running) {
        Run run = std::move(queue_.front());
        queue_.pop_front();
        start(std::move(run));
    }
    reportDropsOnceDrained();
}

void ChangeCommand::start(Run run) {
    auto active = std::make_unique<Active>();
    Active* self = active.get();
    // The Active exists before the launch because the exit callback needs its address. ended reads
    // active->run and looks for the entry in running_, so the exit must be delivered after this
    // function has filled both.
    ProcessStart started = d_.launcher.start(run.request(), [this, self](const ProcessExit& how) { ended(self, how); });
    if (!started.process) {
        // insert reports true only for a path not seen before, so a storm with a bad path gives
        // one message. The run itself is given up.
        if (reportedUnstartable_.insert(run.path).second)
            tellUser("The command on change " + run.path + " cannot be started: " + started.error + ".");
        return;
    }
    // Moved only now, as the failure branch above still needs run.path.
    active->run = std::move(run);
    active->process = std::move(started.process);
    active->limit = d_.loop.createTimer();
    active->limit->setInterval(static_cast<std::uint32_t>(d_.limits.runTime.count()));
    active->limit->setOnTimer([this, self] { timedOut(self); });
    active->limit->setEnabled(true);
    running_.push_back(std::move(active));
}

void ChangeCommand::timedOut(Active* active) {
    // Switching the timer off makes it fire once. The entry is not removed here: the exit that
    // follows the kill does that, and `killed` tells ended which message to write.
    active->limit->setEnabled(false);
    active->killed = true;
    // The whole group: a script's own children (a mailer, curl) would otherwise live on.
    active->process->killGroup();
}

void ChangeCommand::ended(Active* active, const ProcessExit& how) {
    const Run& run = active->run;
    const std::string who = "the command on change " + run.path;
    // Tested first, because a killed process can also show as ended by a signal, and the time
    // limit is the real reason.
    if (active->killed) {
        note(who +  " was still running after " + spanText(d_.limits.runTime) + " and was killed, for " +
                        run.site() + ".");
    } else if (how.signalled) {
        // Gives the name without "SIG", or null for an unknown signal: 15 reads "signal 15
        // (SIGTERM)", an unknown one just its number.
        const char* name = ::sigabbrev_np(how.signal);
        note(who + " was ended by signal " + std::to_string(how.signal) + (name ? std::string(" (SIG") + name + ")" : "") +
                        ", for " + run.site() + ".");
    } else if (how.code != 0) {
        note(who + " exited with status " + std::to_string(how.code) + ", for " + run.site() + ".");
    }
    // Destroys the Active and with it `run`, so it must come after the messages. It must also come
    // before startWaiting, which counts running_ to find a free slot.
    running_.remove_if([active](const std::unique_ptr<Active>& a) { return a.get() == active; });
    startWaiting();
}

// On a turn of its own: a message box runs a loop of its own, in which more commands end
// and start.
void ChangeCommand::tellUser(std::string text) {
    // The task carries its own copies of the function and the text, so it does not depend on this
    // object still being there.
    if (d_.reports.tellUser) d_.loop.post([tell = d_.reports.tellUser, text = std::move(text)] { tell(text); });
}

void ChangeCommand::note(const std::string& text) {
    if (d_.reports.note) d_.reports.note(text);
}

void ChangeCommand::reportDropsOnceDrained() {
    if (dropped_ == 0 || !queue_.empty()) return;
 tellUser("The command on change " + path_ + " was not run for " + std::to_string(dropped_) +
                        " change(s): " + std::to_string(d_.limits.queued) + " runs were already waiting.");
    dropped_ = 0;
}

}  // namespace quorlan
