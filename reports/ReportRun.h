#pragma once

#include <memory>
#include <optional>
#include <string>

#include "reports/ReportData.h"
#include "reports/ReportText.h"

namespace quorlan {

// One report being written. Thread-safe: the window polls it.
class ReportJob {
public:
    virtual ~ReportJob() = default;
    // Nothing while it runs; then "" when the file was written, else why it was not.
    virtual std::optional<std::string> result() const = 0;
};

// What a report is made of and where it goes. `context` is read on the job's thread, so
// it must hold its own copy of whatever it tells.
struct ReportOrder {
    ReportRequest request;
    SiteContextReads context;
    ReportFormat format = ReportFormat::Html;
    std::string path;
};

class ReportWriter {
public:
    virtual ~ReportWriter() = default;
    virtual std::unique_ptr<ReportJob> start(ReportOrder order) = 0;
};

// Reads the history file at `historyPath` on a thread of its own, through a connection that
// only reads, and writes the report to its path whole or not at all. Destroying a job waits
// for its thread.
class FileReportWriter : public ReportWriter {
public:
    explicit FileReportWriter(std::string historyPath) : historyPath_(std::move(historyPath)) {}
    std::unique_ptr<ReportJob> start(ReportOrder order) override;

private:
    std::string historyPath_;
};

// The report itself, as the job writes it: "" when written, else why not.
std::string writeReportFile(const std::string& historyPath, const ReportOrder& order);

}  // namespace quorlan
