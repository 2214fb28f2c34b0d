#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "alerts/AlertmanagerChannel.h"
#include "causes/SiteParents.h"
#include "monitor/MonitorEvents.h"
#include "rules/SiteRules.h"

namespace quorlan {

struct ResponseBounds;

// One scrape's text, produced in pieces so that a scrape of any size needs only a chunk's
// memory. It reads the list as it was when the scrape began.
class ExpositionStream {
  public:
    virtual ~ExpositionStream() = default;
    // Appends the next lines to `out`, at least `atLeast` bytes unless the text ends first;
    // false once the whole text has been given.
    virtual bool next(std::string& out, std::size_t atLeast) = 0;
};

// What the web server serves: a new stream per scrape, from any thread; and the status
// page beside it, where the program has one (GET / as HTML, GET /status.json as JSON).
class ExpositionSource {
  public:
    virtual ~ExpositionSource() = default;
    virtual std::unique_ptr<ExpositionStream> scrape() const = 0;
    // None where no status page is served: the request is then not found.
    virtual std::optional<std::string> statusPage(bool json) const {
        (void)json;
        return std::nullopt;
    }
};

// A program-wide series (the resolver's or Alertmanager's state, say): made once, set from
// any thread, shown from its first set. Series of one name form one family, each with its
// own labels. A counter may instead be read at every scrape from a value kept elsewhere.
class ProgramGauge {
  public:
    ProgramGauge(std::string name, std::string help, std::string labels, const char* type = "gauge",
                 std::function<double()> read = {})
        : name_(std::move(name)), help_(std::move(help)), labels_(std::move(labels)), type_(type),
          read_(std::move(read)) {}
    void set(double value) {
        value_.store(value, std::memory_order_relaxed);
        known_.store(true, std::memory_order_release);
    }
    // Leaves the exposition until the next set.
    void clear() { known_.store(false, std::memory_order_release); }

    const std::string& name() const { return name_; }
    const std::string& help() const { return help_; }
    const std::string& labels() const { return labels_; }  // rendered (see renderLabels)
    const char* type() const { return type_; }
    bool known() const { return read_ || known_.load(std::memory_order_acquire); }
    double value() const { return read_ ? read_() : value_.load(std::memory_order_relaxed); }

  private:
    const std::string name_, help_, labels_;
    const char* const type_;
    const std::function<double()> read_;  // safe to call from any thread
    std::atomic<double> value_{0};
    std::atomic<bool> known_{false};
};

// The Prometheus metrics of the monitor, fed by its events on the loop's thread and read
// by the web server's thread at every scrape. The loop only touches atomic values; a new
// site list is built aside and swapped in whole, so a scrape in progress never holds up a
// list load, nor a load a scrape.
//
// A series of every site is a member of Series and a line of the site families' table in
// MetricsExposition.cpp; a program-wide one is a programGauge.
class MetricsExposition : public MonitorEventListener, public ExpositionSource {
  public:
    // `bucketsMs`: the bounds of the round-trip histogram in milliseconds, rising; the
    // defaults when empty.
    explicit MetricsExposition(std::string version, const std::vector<double>& bucketsMs = {});
    ~MetricsExposition() override;

    // Every site's series carry the labels address, ip (the address in use: the site's own,
    // or its name's; "" until a name's first answer) and location.
    // A list was loaded: its sites get series (those already known keep theirs), the
    // sites it no longer holds are dropped; the same list again changes nothing. Events of
    // sites outside the list are ignored.
    void listLoaded(const std::vector<SiteKey>& sites);
    // One quorlan_site_info{address, location, group, tags, parent} 1 for each of `sites`,
    // its context as `rules` give it (tags joined by commas; parent the parent's address,
    // as `parents` give it when given: named in the rules or learned from the usual path),
    // so that a rule can join any series on address. Replaces the info series before it.
    void siteInfo(const std::vector<SiteKey>& sites, const SiteRules& rules, const SiteParents* parents = nullptr);
    // The sites whose news a hold keeps back now, each with its hold's kind
    // ("maintenance", "silence" or "ack"): quorlan_site_silenced.
    void silenced(const std::vector<std::pair<SiteKey, std::string>>& sites);
    // The sites DOWN behind a failed parent now: quorlan_site_behind.
    void behind(const std::vector<SiteKey>& sites);

    void onSample(const ProbeSample& sample) override;
    void onStateChange(const StateChange& change) override;
    void onPassComplete(const PassComplete& pass) override;
    void onDegradedChange(const DegradedChange& change) override;
    void onTrace(const TraceTaken& trace) override;
    // quorlan_resolver_up, shown from the first lookup the resolver answered or failed.
    void onResolverChange(const ResolverChange& change) override;

    // A program-wide gauge, shown after the sites' families in the order first made. The
    // same name and labels again give the same gauge. Label values must be UTF-8.
    ProgramGauge& programGauge(const std::string& name, const std::string& help,
                               const std::vector<std::pair<std::string, std::string>>& labels = {});
    // The same for a counter, set to its running total.
    ProgramGauge& programCounter(const std::string& name, const std::string& help,
                                 const std::vector<std::pair<std::string, std::string>>& labels = {});
    // A program-wide counter whose value `read` gives at each scrape, from any thread.
    void programCounter(const std::string& name, const std::string& help, std::function<double()> read);

    // Shows quorlan_alertmanager_up and quorlan_alertmanager_dropped_total from now on.
    void showAlertmanager(std::shared_ptr<const AlertmanagerFigures> figures);

    // Log lines of standard output dropped so far because its reader did not take them
    // (quorlan-monitor); the series is shown from the first call on.
    void stdoutDropped(std::uint64_t total);

    std::unique_ptr<ExpositionStream> scrape() const override;

    // Serves `page` as the status page from now on: it is called on the server's thread.
    using StatusPageFn = std::function<std::string(bool json)>;
    void serveStatusPage(StatusPageFn page);
    std::optional<std::string> statusPage(bool json) const override;

    struct Series;
    struct Shared;

  private:
    void addressInUse(std::shared_ptr<Series>& current, const SiteKey& site, const IpAddress& ip);

    std::shared_ptr<Shared> shared_;
    struct SiteHash {
        std::size_t operator()(const SiteKey& k) const {
            return std::hash<std::string>()(k.address) * 31 + std::hash<std::string>()(k.location);
        }
    };
    std::unordered_map<SiteKey, std::shared_ptr<Series>, SiteHash> bySite_;  // the loop's own index
    std::vector<SiteKey> sites_;  // the list as last loaded
    std::shared_ptr<const ResponseBounds> bounds_;
    // A reader given replaces the series' value source (a new Alertmanager channel's).
    ProgramGauge& programSeries(const std::string& name, const std::string& help,
                                const std::vector<std::pair<std::string, std::string>>& labels, const char* type,
                                std::function<double()> read = {});

    mutable std::mutex pageMutex_;
    std::shared_ptr<const StatusPageFn> statusPage_;
    ProgramGauge* passSeconds_ = nullptr;
    ProgramGauge* stdoutDropped_ = nullptr;
    ProgramGauge* resolverUp_ = nullptr;
};

// The whole exposition as one text (tests and tools; the server streams it).
std::string exposition(const ExpositionSource& source);

// The round-trip histogram's bounds without [Metrics] Buckets=, in milliseconds.
const std::vector<double>& defaultBucketsMs();

// The version label of quorlan_build_info: the project's version from the build.
const char* buildVersion();

}  // namespace quorlan
