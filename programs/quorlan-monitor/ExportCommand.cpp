/*
 * Writes the history to a file or to standard output and turns the outcome into an exit status.
 * runExport finds the path from the settings, opens the database for reading and lets the export
 * functions do the copying; StreamSink carries the bytes to the stream and remembers errno for the
 * message and for telling a closed pipe from a real failure.
 */
#include "programs/quorlan-monitor/ExportCommand.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "settings/HistorySettingsFile.h"
#include "history/ExportRun.h"
#include "programs/quorlan-monitor/ConsoleWindow.h"
#include "programs/quorlan-monitor/HeadlessMonitor.h"

namespace quorlan {

namespace {

// The history could not be read to its end, or the output not written.
constexpr int ExportFailed = 1;

class StreamSink : public ExportSink {
public:
    explicit StreamSink(std::FILE* out) : out_(out) {}
    bool write(std::string_view bytes) override {
        if (std::fwrite(bytes.data(), 1, bytes.size(), out_) == bytes.size()) return true;
        error_ = errno;
        return false;
    }
    std::string failure() const override { return std::string("standard output: ") + std::strerror(error_); }
    // A reader that went away (`| head`) wanted no more: that is no failure.
    bool readerGone() const { return error_ == EPIPE; }
    // Lets an error found outside write, such as at the last flush, reach failure() and
    // readerGone().
    void failedWith(int error) { error_ = error; }

private:
    std::FILE* out_;
    int error_ = 0;
};

int failed(std::FILE* err, const std::string& why, int status) {
    std::fprintf(err, "%s%s\n", ConsoleWindow::MessagePrefix, why.c_str());
    return status;
}

}  // namespace

int runExport(const ExportArguments& args, const std::string& currentFolder, std::FILE* out, std::FILE* err) {
    const std::string path = historySettingsFor(currentFolder, args.configFile, args.historyFile).path;
    std::error_code ec;
    // Reading must not leave an empty history behind where there was none.
    if (!std::filesystem::exists(path, ec)) return failed(err, "no history file at " + path, UsageError);
    HistoryDatabase db;
    if (const auto s = db.openForReading(path); !s.ok())
        return failed(err, "cannot read the history file " + path + ": " + s.reason, UsageError);
    if (!args.outputFile.empty()) {
        const ExportOutcome outcome = exportHistoryToFile(db, args.request, args.outputFile);
        if (outcome.end == ExportOutcome::End::ReadFailed)
            return failed(err, "cannot read the history file " + path + ": " + outcome.reason, ExportFailed);
        // The reason is printed as it comes, whereas a read failure is given the path first.
        if (outcome.end == ExportOutcome::End::WriteFailed) return failed(err, outcome.reason, ExportFailed);
        return 0;
    }
    StreamSink sink(out);
    ExportOutcome outcome = exportHistory(db, args.request, sink);
    // fwrite may have left bytes in the stream's buffer, so a full disk or closed pipe can show
    // only here. The sink gets errno before failure() is called, which builds its text from it.
    if (outcome.end == ExportOutcome::End::Written && std::fflush(out) != 0) {
        sink.failedWith(errno);
        outcome = {ExportOutcome::End::WriteFailed, sink.failure()};
    }
    switch (outcome.end) {
    case ExportOutcome::End::Written:
    case ExportOutcome::End::Cancelled: return 0;
    case ExportOutcome::End::ReadFailed:
        return failed(err, "cannot read the history file " + path + ": " + outcome.reason, ExportFailed);
    case ExportOutcome::End::WriteFailed:
        // EPIPE arrives as an error only while SIGPIPE is ignored, blocked or handled; otherwise
        // the signal ends the process first.
        if (sink.readerGone()) return 0;
        return failed(err, outcome.reason, ExportFailed);
    }
    return 0;
}

}  // namespace quorlan
