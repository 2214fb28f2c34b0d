/*
 * Runs an export on a worker thread that its owner polls and can stop. The worker opens the
 * history for reading, counts the rows if samples are wanted, then passes the export's bytes
 * through a sink into a replacement file, whose commit is the last step. Progress and the cancel
 * flag are atomics, while the total and the outcome sit behind a mutex.
 */
#include "history/ExportRun.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/FileReplace.h"

namespace quorlan {

namespace {

class ReplacementSink : public ExportSink {
public:
    ReplacementSink(FileReplacement& file, std::string path) : file_(file), path_(std::move(path)) {}
    bool write(std::string_view bytes) override { return file_.write(bytes.data(), bytes.size()); }
    std::string failure() const override { return whyNot(file_.error()); }
    // Takes the error as an argument because a failed commit returns its own code, while a failed
    // write is read from the file.
    std::string whyNot(int error) const { return "cannot write " + path_ + ": " + std::strerror(error); }

private:
    // Not owned: the file must outlive the sink, so exportHistoryToFile declares it first.
    FileReplacement& file_;
    std::string path_;
};

class FileExportJob : public ExportJob {
public:
    // The thread owns its copies of the path and the request, so nothing the caller passed has to
    // outlive this constructor.
    FileExportJob(std::string historyPath, ExportRequest request, std::string path)
        : thread_([this, historyPath = std::move(historyPath), request = std::move(request), path = std::move(path)] {
              finish(run(historyPath, request, path));
          }) {}
    // Cancelling first keeps the join short, and joining keeps the members alive until the worker
    // has stopped using them.
    ~FileExportJob() override {
        cancel();
        thread_.join();
    }

    ExportState state() const override {
        std::lock_guard lock(mutex_);
        ExportState s = state_;
        s.rows = rows_.load();
        return s;
    }
    void cancel() override { cancelled_ = true; }

private:
    ExportOutcome run(const std::string& historyPath, const ExportRequest& request, const std::string& path) {
        HistoryDatabase db;
        if (const auto s = db.openForReading(historyPath); !s.ok())
            return {ExportOutcome::End::ReadFailed, "cannot read the history file " + historyPath + ": " + s.reason};
        db.stopReadsWhen(cancelled_);
        if (request.content == ExportContent::Samples) {
            // Counted before the lock is taken, so that state() never waits for the query.
            const std::int64_t total = db.countSamples(request.sites, request.fromMs, request.toMs);
            std::lock_guard lock(mutex_);
            state_.totalRows = total;
        }
        if (cancelled_) return {ExportOutcome::End::Cancelled, {}, 0};
        ExportOutcome outcome = exportHistoryToFile(db, request, path, [this](std::int64_t rows) {
            rows_ = rows;
            return !cancelled_.load();
        });
        // A read stopped by the cancel fails; it was the cancel all the same.
        if (cancelled_) return {ExportOutcome::End::Cancelled, {}, outcome.rows};
        return outcome;
    }

    void finish(ExportOutcome outcome) {
        // Rows and outcome change under one lock, so a state that has an outcome also has its
        // final row count.
        std::lock_guard lock(mutex_);
        rows_ = outcome.rows;
        state_.outcome = std::move(outcome);
    }

    mutable std::mutex mutex_;
    ExportState state_;
    std::atomic<std::int64_t> rows_{0};
    std::atomic<bool> cancelled_{false};
    std::thread thread_;  // last: it starts once everything it uses is made
};

}  // namespace

ExportOutcome exportHistoryToFile(HistoryDatabase& db, const ExportRequest& request, const std::string& path,
                                  const ExportProgress& progress) {
    FileReplacement file(path);
    ReplacementSink sink(file, path);
    if (file.error() != 0) return {ExportOutcome::End::WriteFailed, sink.failure()};
    ExportOutcome outcome = exportHistory(db, request, sink, progress);
    // The file goes with `file` unless committed.
    if (outcome.end != ExportOutcome::End::Written) return outcome;
    // The last chance to stop: after the commit the old contents are gone.
    if (progress && !progress(outcome.rows)) return {ExportOutcome::End::Cancelled, {}, outcome.rows};
    if (const int error = file.commit(); error != 0)
        return {ExportOutcome::End::WriteFailed, sink.whyNot(error), outcome.rows};
    return outcome;
}

std::unique_ptr<ExportJob> FileHistoryExporter::start(const ExportRequest& request, const std::string& path) {
    return std::make_unique<FileExportJob>(historyPath_, request, path);
}

}  // namespace quorlan
