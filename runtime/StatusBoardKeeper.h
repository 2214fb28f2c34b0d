#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/MonitorSession.h"
#include "reports/StatusPage.h"

namespace quorlan {

// Keeps the status page's board: gathered from the session on the loop's thread every few
// seconds (the sites' states, their groups, evidence and latest DOWN trace), with each
// group's last 90 days worked out from the history on a thread of its own now and then.
// page() may be called from any thread: it writes the latest board, never waiting for the
// loop.
class StatusBoardKeeper : public MonitorEventListener {
public:
    static constexpr int kDays = 90;
    static constexpr std::uint32_t kGatherMs = 5000;
    static constexpr std::int64_t kDaysEveryMs = 10 * 60 * 1000;

    StatusBoardKeeper(EventLoop& loop, MonitorSession& session, std::string version, bool publicView);
    ~StatusBoardKeeper() override;
    StatusBoardKeeper(const StatusBoardKeeper&) = delete;
    StatusBoardKeeper& operator=(const StatusBoardKeeper&) = delete;

    std::string page(bool json) const;
    // Gathers the board now (as the timer does).
    void gather();

    void onTrace(const TraceTaken& trace) override;
    void onStateChange(const StateChange& change) override;

private:
    void startDays();
    std::map<std::string, std::vector<std::optional<double>>> takeDays();

    EventLoop& loop_;
    MonitorSession& session_;
    std::string version_;
    bool public_;
    std::unique_ptr<Timer> timer_;
    std::map<SiteKey, std::string> paths_;  // the latest DOWN trace's verdict, while DOWN

    mutable std::mutex mutex_;
    std::shared_ptr<const StatusBoard> board_;
    // The days, from the history thread: taken over once it is done.
    std::thread daysThread_;
    bool daysDone_ = false;
    std::map<std::string, std::vector<std::optional<double>>> freshDays_;
    std::vector<std::string> freshDayNames_;
    std::map<std::string, std::vector<std::optional<double>>> days_;
    std::vector<std::string> dayNames_;
    std::chrono::nanoseconds daysAt_;
};

}  // namespace quorlan
