#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "history/HistoryExport.h"

namespace quorlan {

// How far an export has come; `outcome` once it has ended.
struct ExportState {
    std::int64_t rows = 0;
    std::int64_t totalRows = 0;  // 0 while unknown (the outage ledger)
    std::optional<ExportOutcome> outcome;
};

// One export under way. Thread-safe: the window polls it.
class ExportJob {
public:
    virtual ~ExportJob() = default;
    virtual ExportState state() const = 0;
    // Stops it soon; a cancelled export leaves the chosen file as it was.
    virtual void cancel() = 0;
};

// Writes the export to `path` whole or not at all: into a temporary file beside it, renamed
// over it once complete and while `progress` still says go on (asked once more at the end).
// A cancel, a failure or a killed process leaves the file as it was.
ExportOutcome exportHistoryToFile(HistoryDatabase& db, const ExportRequest& request, const std::string& path,
                                  const ExportProgress& progress = {});

// Starts exports into files.
class HistoryExporter {
public:
    virtual ~HistoryExporter() = default;
    virtual std::unique_ptr<ExportJob> start(const ExportRequest& request, const std::string& path) = 0;
};

// Exports from the history file at `historyPath`, each on a thread of its own with a
// connection of its own that only reads, so that the store's writer never waits for it.
// What is written goes to a temporary file beside the target, renamed over it only when
// the whole export is written; a cancel or a failure removes it. Destroying a job cancels
// it and waits for its thread.
class FileHistoryExporter : public HistoryExporter {
public:
    explicit FileHistoryExporter(std::string historyPath) : historyPath_(std::move(historyPath)) {}
    std::unique_ptr<ExportJob> start(const ExportRequest& request, const std::string& path) override;

private:
    std::string historyPath_;
};

}  // namespace quorlan
