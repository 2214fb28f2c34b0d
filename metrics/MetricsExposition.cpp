#include "metrics/MetricsExposition.h"

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/metric_family.h>

#include <algorithm>
#include <array>
#include <optional>
#include <atomic>
#include <mutex>
#include <utility>

#include "net/AddressText.h"
#include "platform/TextCut.h"
#include "state/ProgramState.h"

namespace quorlan {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;
using Labels = std::vector<ClientMetric::Label>;


// The label values must be UTF-8; a location read as bytes that are not is taken as
// Latin-1, as the window shows it.
std::string labelText(const std::string& bytes) { return asUtf8(bytes); }

enum Failure { Timeout, IcmpError, SendError, BadReply, FailureKinds };
constexpr std::array<const char*, FailureKinds> kFailureReasons{"timeout", "icmp_error",
                                                                "send_error", "bad_reply"};

Failure failureOf(const ProbeSample& s) {
    switch (s.outcome) {
        case EchoOutcome::Timeout:
            return Timeout;
        case EchoOutcome::IcmpError:
            return IcmpError;
        case EchoOutcome::SendError:
            return SendError;
        case EchoOutcome::Reply:
            break;
    }
    return BadReply;  // a reply that does not echo our data
}

double seconds(std::chrono::nanoseconds d) {
    return std::chrono::duration<double>(d).count();
}
double seconds(WallTime t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// An IPv4 or IPv6 text is its own address; a name has none until it is resolved.
std::optional<IpAddress> ownAddress(const SiteKey& site) {
    const AddressText parsed = classifyAddress(site.address);
    if (parsed.kind == AddressText::Kind::IPv4 || parsed.kind == AddressText::Kind::IPv6) return parsed.address;
    return std::nullopt;
}

}  // namespace

// One site's series. The loop writes, scrapes read: every value is atomic or behind the
// histogram's own lock, and the labels never change once made.
struct MetricsExposition::Series {
    Series(const SiteKey& site, std::optional<IpAddress> address, const std::vector<double>& buckets)
        : labels{{"address", labelText(site.address)},
                 {"ip", address ? toString(*address) : std::string()},
                 {"location", labelText(site.location)}},
          ip(address),
          responseSeconds(buckets) {}

    const Labels labels;
    // The address in use: the site's own, or what its name resolves to; none while a
    // name has had no answer.
    const std::optional<IpAddress> ip;
    prometheus::Counter requests;
    prometheus::Histogram responseSeconds;
    std::array<prometheus::Counter, FailureKinds> failures;
    // A reason is shown from its first failure on: most sites never have most of them,
    // and four lines per site would make a scrape of many sites a fifth longer.
    std::array<std::atomic<bool>, FailureKinds> failed{};
    prometheus::Counter stateChanges;
    prometheus::Gauge up;
    prometheus::Gauge sinceSeconds;
    prometheus::Gauge pathLastHop;
    prometheus::Gauge degraded;
    std::atomic<bool> traced{false};  // shown from the site's first trace that ran
    std::atomic<bool> known{false};  // up and since are shown once the site has a status
    SiteStatus status = SiteStatus::NotVisited;  // the loop's own: the last status it heard
};

// A loaded list: its sites' series, and how many rows it had (the same site twice is
// one set of series). Scrapes see both of one list, never a mix of two.
struct SeriesList {
    std::vector<std::shared_ptr<MetricsExposition::Series>> series;
    int rows = 0;
};

// What scrapes read. The list is swapped whole under a lock held only for the swap.
struct MetricsExposition::Shared : prometheus::Collectable {
    explicit Shared(std::string v) : version(std::move(v)) {}

    std::shared_ptr<const SeriesList> sites() const {
        std::lock_guard lock(mutex);
        return list;
    }
    void replace(std::shared_ptr<const SeriesList> next) {
        std::shared_ptr<const SeriesList> old;
        {
            std::lock_guard lock(mutex);
            old = std::exchange(list, std::move(next));
        }
        // `old` goes here, outside the lock, unless a scrape still holds it.
    }

    std::vector<MetricFamily> Collect() const override;
    void addAlertmanager(std::vector<MetricFamily>& out) const;

    const std::string version;
    mutable std::mutex mutex;
    std::shared_ptr<const SeriesList> list = std::make_shared<SeriesList>();
    std::shared_ptr<const std::vector<Labels>> info = std::make_shared<std::vector<Labels>>();  // under `mutex`
    std::atomic<double> passSeconds{0};
    std::atomic<bool> passKnown{false};
    std::shared_ptr<const AlertmanagerFigures> alertmanager;  // under `mutex`
    std::atomic<std::uint64_t> stdoutDroppedLines{0};
    std::atomic<bool> stdoutKnown{false};
};

namespace {

MetricFamily family(const char* name, const char* help, MetricType type) {
    return {name, help, type, {}};
}

template <typename Metric>
void add(MetricFamily& f, const Metric& metric, const Labels& labels) {
    ClientMetric m = metric.Collect();
    m.label = labels;
    f.metric.push_back(std::move(m));
}

ClientMetric gaugeValue(double value, Labels labels = {}) {
    ClientMetric m;
    m.label = std::move(labels);
    m.gauge.value = value;
    return m;
}

}  // namespace

void MetricsExposition::Shared::addAlertmanager(std::vector<MetricFamily>& out) const {
    std::shared_ptr<const AlertmanagerFigures> am;
    {
        std::lock_guard lock(mutex);
        am = alertmanager;
    }
    if (!am) return;
    out.push_back(family("quorlan_alertmanager_up",
                         "Whether the Alertmanager at the URL took the last post (1) or not (0).",
                         MetricType::Gauge));
    for (std::size_t i = 0; i < am->urls.size(); ++i)
        out.back().metric.push_back(gaugeValue(am->up[i].load(std::memory_order_relaxed), {{"url", am->urls[i]}}));
    out.push_back(family("quorlan_alertmanager_dropped_total",
                         "Alerts dropped because more waited for Alertmanager than the queue holds.",
                         MetricType::Counter));
    ClientMetric dropped;
    dropped.counter.value = static_cast<double>(am->dropped.load(std::memory_order_relaxed));
    out.back().metric.push_back(dropped);
}

void MetricsExposition::showAlertmanager(std::shared_ptr<const AlertmanagerFigures> figures) {
    std::lock_guard lock(shared_->mutex);
    shared_->alertmanager = std::move(figures);
}

std::vector<MetricFamily> MetricsExposition::Shared::Collect() const {
    const std::shared_ptr<const SeriesList> all = sites();
    std::vector<MetricFamily> out;
    out.reserve(13);  // the references below must not move
    out.push_back(family("quorlan_site_up",
                         "Whether the site is Up (1) or DOWN (0); absent until its first result.",
                         MetricType::Gauge));
    out.push_back(family("quorlan_echo_requests_total", "Echo requests sent to the site.",
                         MetricType::Counter));
    out.push_back(family("quorlan_echo_response_duration_seconds",
                         "Round trips of the site's echo replies; the count is the replies.",
                         MetricType::Histogram));
    out.push_back(family("quorlan_echo_failures_total",
                         "Echo requests to the site that got no reply, by reason.",
                         MetricType::Counter));
    out.push_back(family("quorlan_site_state_changes_total",
                         "Changes of the site's status between Up and DOWN.", MetricType::Counter));
    out.push_back(family("quorlan_site_since_timestamp_seconds",
                         "When the site's status last changed, in seconds since the epoch.",
                         MetricType::Gauge));
    out.push_back(family("quorlan_site_path_last_hop",
                         "The last hop that answered in the site's latest trace (taken when it went DOWN or "
                         "came Up); 0 when none did.",
                         MetricType::Gauge));
    out.push_back(family("quorlan_site_degraded",
                         "Whether the Up site's loss or round trip is over its warning (1) or not (0); "
                         "absent until its first result.",
                         MetricType::Gauge));
    MetricFamily& up = out[0];
    MetricFamily& requests = out[1];
    MetricFamily& responses = out[2];
    MetricFamily& failures = out[3];
    MetricFamily& changes = out[4];
    MetricFamily& since = out[5];
    MetricFamily& lastHop = out[6];
    MetricFamily& degraded = out[7];
    for (std::size_t i = 0; i < 8; ++i) out[i].metric.reserve(all->series.size());
    for (const auto& s : all->series) {
        if (s->known.load(std::memory_order_acquire)) {
            add(up, s->up, s->labels);
            add(since, s->sinceSeconds, s->labels);
            add(degraded, s->degraded, s->labels);
        }
        add(requests, s->requests, s->labels);
        add(responses, s->responseSeconds, s->labels);
        for (std::size_t i = 0; i < FailureKinds; ++i) {
            if (!s->failed[i].load(std::memory_order_acquire)) continue;
            Labels withReason = s->labels;
            withReason.push_back({"reason", kFailureReasons[i]});
            add(failures, s->failures[i], withReason);
        }
        add(changes, s->stateChanges, s->labels);
        if (s->traced.load(std::memory_order_acquire)) add(lastHop, s->pathLastHop, s->labels);
    }
    std::shared_ptr<const std::vector<Labels>> infoNow;
    {
        std::lock_guard lock(mutex);
        infoNow = info;
    }
    out.push_back(family("quorlan_site_info",
                         "The site's group, tags and parent from the rules file, for rules to join on address and "
                         "location; the value is always 1.",
                         MetricType::Gauge));
    out.back().metric.reserve(infoNow->size());
    for (const Labels& labels : *infoNow) out.back().metric.push_back(gaugeValue(1, labels));
    if (passKnown.load(std::memory_order_acquire)) {
        out.push_back(family("quorlan_pass_duration_seconds",
                             "How long the last whole pass over the list took.",
                             MetricType::Gauge));
        out.back().metric.push_back(gaugeValue(passSeconds.load()));
    }
    if (stdoutKnown.load(std::memory_order_acquire)) {
        out.push_back(family("quorlan_stdout_dropped_lines_total",
                             "Log lines of standard output dropped because its reader did not take them.",
                             MetricType::Counter));
        ClientMetric m;
        m.counter.value = static_cast<double>(stdoutDroppedLines.load());
        out.back().metric.push_back(std::move(m));
    }
    out.push_back(family("quorlan_sites", "Sites in the loaded list.", MetricType::Gauge));
    out.back().metric.push_back(gaugeValue(all->rows));
    addAlertmanager(out);
    out.push_back(family("quorlan_build_info", "The program's version; the value is always 1.",
                         MetricType::Gauge));
    out.back().metric.push_back(gaugeValue(1, {{"version", version}}));
    std::erase_if(out, [](const MetricFamily& f) { return f.metric.empty(); });
    return out;
}

MetricsExposition::MetricsExposition(std::string version, std::vector<double> bucketsMs)
    : shared_(std::make_shared<Shared>(std::move(version))) {
    if (bucketsMs.empty()) bucketsMs = defaultBucketsMs();
    for (const double ms : bucketsMs) bucketsSeconds_.push_back(ms / 1000.0);
}

MetricsExposition::~MetricsExposition() = default;

std::shared_ptr<prometheus::Collectable> MetricsExposition::collectable() const {
    return shared_;
}

void MetricsExposition::listLoaded(const std::vector<SiteKey>& sites) {
    if (sites == sites_) return;
    sites_ = sites;
    decltype(bySite_) next;
    next.reserve(sites.size());
    auto list = std::make_shared<SeriesList>();
    list->series.reserve(sites.size());
    list->rows = static_cast<int>(sites.size());
    for (const SiteKey& site : sites) {
        auto [it, added] = next.try_emplace(site);
        if (!added) continue;  // the same site twice is one set of series
        const auto known = bySite_.find(site);
        it->second = known != bySite_.end() ? known->second : std::make_shared<Series>(site, ownAddress(site), bucketsSeconds_);
        list->series.push_back(it->second);
    }
    bySite_ = std::move(next);
    shared_->replace(std::move(list));
}

void MetricsExposition::siteInfo(const std::vector<SiteKey>& sites, const SiteRules& rules) {
    auto next = std::make_shared<std::vector<Labels>>();
    next->reserve(sites.size());
    for (const SiteKey& site : sites) {
        const SiteContext* c = rules.contextOf(site.address, site.location);
        std::string tags;
        if (c)
            for (const std::string& t : c->tags) tags += (tags.empty() ? "" : ",") + t;
        next->push_back({{"address", labelText(site.address)},
                         {"location", labelText(site.location)},
                         {"group", c ? labelText(c->group) : std::string()},
                         {"tags", labelText(tags)},
                         {"parent", c ? labelText(c->parent.address) : std::string()}});
    }
    std::shared_ptr<const std::vector<Labels>> old;
    {
        std::lock_guard lock(shared_->mutex);
        old = std::exchange(shared_->info, std::move(next));
    }
}

// A new address in use starts new series for the site, as a change of any label does;
// its status goes with it. The old series leave the exposition.
void MetricsExposition::addressInUse(std::shared_ptr<Series>& current, const SiteKey& site, const IpAddress& ip) {
    auto next = std::make_shared<Series>(site, ip, bucketsSeconds_);
    next->status = current->status;
    next->up.Set(current->up.Value());
    next->sinceSeconds.Set(current->sinceSeconds.Value());
    next->known.store(current->known.load(std::memory_order_acquire), std::memory_order_release);
    const std::shared_ptr<const SeriesList> now = shared_->sites();
    auto list = std::make_shared<SeriesList>(*now);
    std::replace(list->series.begin(), list->series.end(), current, next);
    current = std::move(next);
    shared_->replace(std::move(list));
}

void MetricsExposition::onSample(const ProbeSample& sample) {
    const auto it = bySite_.find(sample.site);
    if (it == bySite_.end()) return;
    if (!sample.unresolved && it->second->ip != sample.sentTo) addressInUse(it->second, sample.site, sample.sentTo);
    Series& s = *it->second;
    s.requests.Increment();
    // The monitor's own rule says what a reply is.
    if (sample.valid) {
        s.responseSeconds.Observe(sample.roundTripUs / 1e6);
        return;
    }
    const Failure f = failureOf(sample);
    s.failures[f].Increment();
    s.failed[f].store(true, std::memory_order_release);
}

void MetricsExposition::onStateChange(const StateChange& change) {
    const auto it = bySite_.find(change.site);
    if (it == bySite_.end()) return;
    Series& s = *it->second;
    // A new list starts every site without a status; the series remember the last one,
    // so a site that reads the same again is no change.
    if (s.status == change.newStatus) return;
    // The first status of this run goes on from the history's count and, while it holds,
    // its Since.
    const bool fromKept = s.status == SiteStatus::NotVisited && change.kept;
    if (fromKept) s.stateChanges.Increment(static_cast<double>(change.kept->changes));
    if (s.status != SiteStatus::NotVisited || (fromKept && change.kept->status != change.newStatus))
        s.stateChanges.Increment();
    s.status = change.newStatus;
    s.up.Set(change.newStatus == SiteStatus::Up ? 1 : 0);
    const bool continues = fromKept && change.kept->status == change.newStatus;
    s.sinceSeconds.Set(seconds(continues ? change.kept->since : change.at.wall));
    s.known.store(true, std::memory_order_release);
}

void MetricsExposition::onDegradedChange(const DegradedChange& change) {
    const auto it = bySite_.find(change.site);
    if (it == bySite_.end()) return;
    it->second->degraded.Set(change.degraded ? 1 : 0);
}

void MetricsExposition::onTrace(const TraceTaken& trace) {
    // A trace that could not run says nothing of the path.
    if (trace.trace.end == TraceEnd::Failed) return;
    const auto it = bySite_.find(trace.site);
    if (it == bySite_.end()) return;
    it->second->pathLastHop.Set(trace.trace.lastAnsweringHop);
    it->second->traced.store(true, std::memory_order_release);
}

void MetricsExposition::stdoutDropped(std::uint64_t total) {
    shared_->stdoutDroppedLines.store(total);
    shared_->stdoutKnown.store(true, std::memory_order_release);
}

void MetricsExposition::onPassComplete(const PassComplete& pass) {
    shared_->passSeconds.store(seconds(pass.duration));
    shared_->passKnown.store(true, std::memory_order_release);
}

// From a LAN's fraction of a millisecond through WAN links (10 to 300 ms, where most of
// them lie, in steps fine enough that histogram_quantile tells 120 ms from 250 ms) and
// satellite hops (500 to 750 ms) to the longest timeouts. Every bucket is a line per
// site in each scrape, so no finer than that.
const std::vector<double>& defaultBucketsMs() {
    static const std::vector<double> buckets{0.5, 1,   2,   5,   10,  20,   30,   50,   75,
                                             100, 150, 200, 300, 500, 750, 1000, 2000, 5000};
    return buckets;
}

const char* buildVersion() {
    return QUORLAN_VERSION;
}

}  // namespace quorlan
