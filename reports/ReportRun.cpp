/*
 * Builds a report from the history file on a background thread and keeps the outcome for polling.
 * FileReportWriter::start moves the order into a job, whose thread runs writeReportFile and stores
 * the returned text under a mutex that result() also takes.
 */
#include "reports/ReportRun.h"

#include <cstring>
#include <mutex>
#include <thread>

#include "platform/FileReplace.h"

namespace quorlan {

namespace {

class ThreadReportJob : public ReportJob {
public:
    ThreadReportJob(std::string historyPath, ReportOrder order)
        : thread_([this, historyPath = std::move(historyPath), order = std::move(order)] {
              std::string outcome = writeReportFile(historyPath, order);
              // Locked only after the writing is done, so a poll does not wait for the report.
              std::lock_guard lock(mutex_);
              result_ = std::move(outcome);
          }) {}
    // The thread uses this object's members, and destroying a joinable std::thread would end the
    // program.
    ~ThreadReportJob() override { thread_.join(); }

    std::optional<std::string> result() const override {
        std::lock_guard lock(mutex_);
        return result_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> result_;
    std::thread thread_;  // last: it starts once the rest is in place
};

}  // namespace

std::string writeReportFile(const std::string& historyPath, const ReportOrder& order) {
    HistoryDatabase db;
    if (const auto s = db.openForReading(historyPath); !s.ok()) return "the history file " + historyPath + ": " + s.reason;
    const ReportData data = buildReport(db, order.request, order.context);
    // Returning before the write leaves a report already at the path as it was when the history
    // cannot be read through.
    if (!data.readFailure.empty()) return "the history file " + historyPath + ": " + data.readFailure;
    if (const int e = replaceWholeFile(order.path, reportText(data, order.format)); e != 0) return std::strerror(e);
    return {};
}

std::unique_ptr<ReportJob> FileReportWriter::start(ReportOrder order) {
    return std::make_unique<ThreadReportJob>(historyPath_, std::move(order));
}

}  // namespace quorlan
