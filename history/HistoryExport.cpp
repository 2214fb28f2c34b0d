/*
 * Writes a span of stored history, either its echoes or its outages, to a sink as CSV or as one
 * JSON array. exportHistory makes one RowWriter and passes it to writeSamples or writeOutages,
 * which read the database and turn each record into a row through SampleRows or OutageRows. The
 * row classes format, while RowWriter buffers, counts and delivers. A false from RowWriter travels
 * back through the row call and stops the reading. Why it stopped stays in the writer's flags,
 * which exportHistory looks at before the read's own status.
 */
#include "history/HistoryExport.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "history/ExportText.h"
#include "history/OutageLedger.h"
#include "history/SiteStatistics.h"
#include "platform/TextCut.h"

namespace quorlan {

namespace {

// A threshold, not a limit: the buffer is flushed after the row that reaches it, so a chunk is
// always whole rows and usually a little longer.
constexpr std::size_t kChunkBytes = 64 * 1024;
// Progress is asked at rows 4096, 8192 and so on; an export with fewer rows finishes without
// calling it.
constexpr std::int64_t kProgressEveryRows = 4096;

using Json = nlohmann::ordered_json;

std::int64_t msOf(WallTime t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Buffers the rows and hands them to the sink in chunks; counts them and asks the
// progress whether to go on.
class RowWriter {
public:
    // The sink and the progress are held by reference, so both must outlive the writer. The extra
    // 4096 bytes leave room for the row that crosses the threshold.
    RowWriter(ExportFormat format, ExportSink& sink, const ExportProgress& progress)
        : format_(format), sink_(sink), progress_(progress) {
        buffer_.reserve(kChunkBytes + 4096);
    }

    // The CSV header brings its own line end. The JSON bracket has none, because the first row
    // starts with one.
    void header(const char* csvHeader) {
        buffer_ += format_ == ExportFormat::Csv ? csvHeader : "[";
    }
    // Ends a record that the caller appended to buffer() (CSV) or gives one (JSON).
    bool endCsvRow() {
        buffer_ += "\r\n";
        return rowDone();
    }
    // The separator goes before the row, so no comma trails the last one: two rows give "[",
    // newline, row, comma, newline, row. dump() throws on text that is not valid UTF-8, so stored
    // text has to pass through asUtf8 first.
    bool jsonRow(const Json& row) {
        buffer_ += rows_ == 0 ? "\n" : ",\n";
        buffer_ += row.dump();
        return rowDone();
    }
    // Closes the array and delivers what is still buffered; without this call the tail of the
    // export never reaches the sink. A JSON export without rows becomes "[]" and a newline.
    bool finish() {
        if (format_ == ExportFormat::Json) buffer_ += rows_ == 0 ? "]\n" : "\n]\n";
        return flush();
    }

    std::string& buffer() { return buffer_; }
    std::int64_t rows() const { return rows_; }
    bool cancelled() const { return cancelled_; }
    bool failed() const { return failed_; }

private:
    // Counts the row before anything can stop the export, so a row that meets a failed flush or a
    // cancel is included in rows(). A failed flush returns before progress is asked, so one row
    // never sets both flags.
    bool rowDone() {
        ++rows_;
        if (buffer_.size() >= kChunkBytes && !flush()) return false;
        if (progress_ && rows_ % kProgressEveryRows == 0 && !progress_(rows_)) {
            cancelled_ = true;
            return false;
        }
        return true;
    }
    bool flush() {
        if (buffer_.empty()) return true;
        if (!sink_.write(buffer_)) {
            failed_ = true;
            return false;
        }
        buffer_.clear();
        return true;
    }

    ExportFormat format_;
    ExportSink& sink_;
    const ExportProgress& progress_;
    std::string buffer_;
    std::int64_t rows_ = 0;
    bool cancelled_ = false;
    bool failed_ = false;
};

// A text field of a row: the file's bytes as UTF-8, as the window shows them.
class Utf8Cache {
public:
    // Remembers only the latest text, which is enough because echoes arrive site after site. The
    // returned reference changes with the next different text, so address and location each need a
    // cache of their own.
    const std::string& operator()(const std::string& bytes) {
        if (bytes != source_) {
            source_ = bytes;
            utf8_ = asUtf8(bytes);
        }
        return utf8_;
    }

private:
    std::string source_ = "\xff";  // never valid, so the first text is converted
    std::string utf8_;
};

// The value is built by the caller even when it is not present, so its expression must be valid in
// both cases.
Json nullOr(bool present, Json value) { return present ? std::move(value) : Json(nullptr); }

class SampleRows {
public:
    // Writes the header on construction, so an export without a single row still has one.
    explicit SampleRows(RowWriter& out) : out_(out) {
        out_.header("time,address,location,address_used,outcome,round_trip_ms,ttl,evidence\r\n");
    }

    bool row(const ProbeSample& s, bool sentToStored, ExportFormat format) {
        const std::string& address = address_(s.site.address);
        const std::string& location = location_(s.site.location);
        const std::string used = sentToStored ? toString(s.sentTo) : std::string();
        const bool replied = s.outcome == EchoOutcome::Reply;
        const std::string evidence = asUtf8(failureEvidence(s));
        if (format == ExportFormat::Json) {
            // append adds to the end, so the previous row's time has to go first.
            time_.clear();
            iso_.append(time_, msOf(s.at.wall));
            // ordered_json keeps the keys as listed, which matches the CSV column order. Round
            // trips turn from microseconds into milliseconds: 12345 gives 12.345.
            return out_.jsonRow(Json{{"time", time_},
                                     {"address", address},
                                     {"location", location},
                                     {"address_used", sentToStored ? used : address},
                                     {"outcome", outcomeWord(s)},
                                     {"round_trip_ms", nullOr(replied, s.roundTripUs / 1000.0)},
                                     {"ttl", nullOr(replied, s.ttl)},
                                     {"evidence", nullOr(!evidence.empty(), evidence)}});
        }
        // The row is built directly in the writer's buffer, and endCsvRow must follow to end and
        // count it. A lost echo leaves round trip and ttl empty, where JSON has null.
        std::string& b = out_.buffer();
        iso_.append(b, msOf(s.at.wall));
        b += ',';
        appendCsvField(b, address);
        b += ',';
        appendCsvField(b, location);
        b += ',';
        appendCsvField(b, sentToStored ? used : address);
        b += ',';
        b += outcomeWord(s);
        b += ',';
        if (replied) appendMilliseconds(b, s.roundTripUs);
        b += ',';
        if (replied) b += std::to_string(s.ttl);
        b += ',';
        appendCsvField(b, evidence);
        return out_.endCsvRow();
    }

private:
    RowWriter& out_;
    IsoTimeWriter iso_;
    Utf8Cache address_, location_;
    std::string time_;
};

// "own", "behind" (a parent that was DOWN) or "root cause beyond <the last hop that answered>".
std::string causeText(const OutagePeriod& outage) {
    if (outage.cause == "behind") return "behind";
    if (outage.cause == "root cause") return "root cause beyond " + asUtf8(outage.causeAddress);
    return "own";
}

// writeOutages fills this by position, so the order of the members matters.
struct Outage {
    SiteKey site;
    OutagePeriod period;
    std::optional<std::int64_t> firstFailureMs;  // the ledger's, else dated from the echoes held
};

class OutageRows {
public:
    explicit OutageRows(RowWriter& out) : out_(out) {
        out_.header("address,location,first_failure_at,down_at,up_at,duration_s,evidence"
                    ",behind,cause"
                    "\r\n");
    }

    bool row(const Outage& o, const std::string& evidenceBytes, ExportFormat format) {
        const std::string address = asUtf8(o.site.address);
        const std::string location = asUtf8(o.site.location);
        const std::string evidence = asUtf8(evidenceBytes);
        const std::string down = isoText(o.period.downMs);
        const bool dated = o.firstFailureMs.has_value();
        const std::string firstFailure = dated ? isoText(*o.firstFailureMs) : std::string();
        const bool ended = o.period.upMs.has_value();
        const std::string up = ended ? isoText(*o.period.upMs) : std::string();
        // A clock set back between the two changes must not make a negative duration.
        const std::int64_t durationMs = ended ? std::max<std::int64_t>(0, *o.period.upMs - o.period.downMs) : 0;
        std::string duration;
        // The helper divides by a thousand, so milliseconds put in come out as seconds: 90500 is
        // 90.5 s.
        if (ended) appendMilliseconds(duration, durationMs);  // seconds to the millisecond
        // Filled only for "behind"; the address of a root cause appears inside the cause text
        // instead.
        const std::string behind = o.period.cause == "behind" ? asUtf8(o.period.causeAddress) : std::string();
        const std::string cause = causeText(o.period);
        if (format == ExportFormat::Json) {
            return out_.jsonRow(Json{{"address", address},
                                     {"location", location},
                                     {"first_failure_at", nullOr(dated, firstFailure)},
                                     {"down_at", down},
                                     {"up_at", nullOr(ended, up)},
                                     {"duration_s", nullOr(ended, durationMs / 1000.0)},
                                     {"evidence", nullOr(!evidence.empty(), evidence)},
                                     {"behind", nullOr(!behind.empty(), behind)},
                                     {"cause", cause}});
        }
        std::string& b = out_.buffer();
        // The list needs one pointer type, and duration alone is not const, hence the cast. An
        // unknown first failure, or the end and duration of an outage still going on, is an empty
        // string here and gives an empty field.
        for (const std::string* field :
             {&address, &location, &firstFailure, &down, &up, static_cast<const std::string*>(&duration)}) {
            appendCsvField(b, *field);
            b += ',';
        }
        appendCsvField(b, evidence);
        b += ',';
        appendCsvField(b, behind);
        b += ',';
        appendCsvField(b, cause);
        return out_.endCsvRow();
    }

private:
    std::string isoText(std::int64_t ms) {
        std::string text;
        iso_.append(text, ms);
        return text;
    }

    RowWriter& out_;
    IsoTimeWriter iso_;
};

HistoryDatabase::Status writeSamples(HistoryDatabase& db, const ExportRequest& r, RowWriter& out) {
    SampleRows rows(out);
    return db.forEachSample(r.sites, r.fromMs, r.toMs, [&](const ProbeSample& s, bool sentToStored) {
        return rows.row(s, sentToStored, r.format);
    });
}

HistoryDatabase::Status writeOutages(HistoryDatabase& db, const ExportRequest& r, RowWriter& out) {
    // The changes are few beside the samples: each site's are gathered, then its ledger
    // is built from them in the order they were recorded.
    std::vector<std::pair<SiteKey, std::vector<StoredChange>>> bySite;
    // Comparing with the last group alone is enough because the changes come site after site. They
    // are read without a time limit, so an outage that began before fromMs keeps its real start.
    const auto read = db.forEachChange(r.sites, [&](const SiteKey& site, const StoredChange& c) {
        if (bySite.empty() || bySite.back().first != site) bySite.push_back({site, {}});
        bySite.back().second.push_back(c);
        return true;
    });
    if (!read.ok()) return read;
    OutageRows rows(out);
    for (const auto& [site, changes] : bySite) {
        for (const OutagePeriod& period : outagePeriods(changes)) {
            if (!overlaps(period, r.fromMs, r.toMs)) continue;
            const auto failure = db.lastFailureUpTo(site, period.downMs);
            // The latest failure is evidence for this outage only if it is not older than the
            // change before the DOWN. With that change at 50000 and the DOWN at 60000, a failure
            // at 58000 counts; one at 40000 belongs to an earlier state, and the evidence stays
            // empty.
            const bool begins =
                failure && (!period.previousChangeMs || msOf(failure->at.wall) >= *period.previousChangeMs);
            // The recorded first failure wins; the echoes are searched only where none was
            // recorded, and may no longer hold it.
            const auto firstFailure = period.firstFailureMs ? period.firstFailureMs : db.firstFailureBefore(site, period.downMs);
            // A stop by the writer returns an ok status, since the reading itself did not fail;
            // exportHistory finds the reason in the writer.
            if (!rows.row({site, period, firstFailure}, begins ? failureEvidence(*failure) : std::string(), r.format))
                return {};
        }
    }
    return {};
}

}  // namespace

ExportOutcome exportHistory(HistoryDatabase& db, const ExportRequest& request, ExportSink& sink,
                            const ExportProgress& progress) {
    RowWriter out(request.format, sink, progress);
    const HistoryDatabase::Status read =
        request.content == ExportContent::Samples ? writeSamples(db, request, out) : writeOutages(db, request, out);
    ExportOutcome outcome;
    // The order matters: a cancel or a failed sink ends the reading early with a status that may
    // be ok, so the writer's flags come first. finish() runs only after a complete read, and its
    // last flush can still fail. After a cancel or a failed read the buffered rows are not
    // delivered and a JSON array stays unclosed.
    if (out.cancelled()) {
        outcome.end = ExportOutcome::End::Cancelled;
    } else if (out.failed() || (read.ok() && !out.finish())) {
        outcome = {ExportOutcome::End::WriteFailed, sink.failure()};
    } else if (!read.ok()) {
        outcome = {ExportOutcome::End::ReadFailed, read.reason};
    }
    // Set for every ending. It counts rows formatted, which after an early end can be more than
    // the sink received.
    outcome.rows = out.rows();
    return outcome;
}

}  // namespace quorlan
