#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "history/HistoryDatabase.h"

namespace quorlan {

// What an export writes: every echo, or the outage ledger (site, first failed echo, DOWN at, Up at,
// duration, the failure that began it).
enum class ExportContent { Samples, Outages };
// CSV (RFC 4180, UTF-8, a header row, CR LF line ends) or one JSON array of objects.
enum class ExportFormat { Csv, Json };

struct ExportRequest {
    ExportContent content = ExportContent::Samples;
    ExportFormat format = ExportFormat::Csv;
    SiteFilter sites;
    // [fromMs, toMs): samples taken in it, outages that lie at least partly in it.
    std::int64_t fromMs = std::numeric_limits<std::int64_t>::min();
    std::int64_t toMs = std::numeric_limits<std::int64_t>::max();
};

// Where the export's bytes go, in pieces of some tens of kilobytes.
class ExportSink {
public:
    virtual ~ExportSink() = default;
    // False when the bytes could not be written; failure() says why.
    virtual bool write(std::string_view bytes) = 0;
    virtual std::string failure() const = 0;
};

struct ExportOutcome {
    enum class End { Written, Cancelled, ReadFailed, WriteFailed };
    End end = End::Written;
    std::string reason;     // why it failed, in words
    std::int64_t rows = 0;  // records written, the header not counted
};

// Told the rows written so far every few thousand rows; returning false cancels.
using ExportProgress = std::function<bool(std::int64_t rows)>;

// Writes what `request` asks for from `db` to `sink`: site after site, each oldest first.
// A cancelled or failed export may have written part of it; the sink decides what
// becomes of that.
ExportOutcome exportHistory(HistoryDatabase& db, const ExportRequest& request, ExportSink& sink,
                            const ExportProgress& progress = {});

}  // namespace quorlan
