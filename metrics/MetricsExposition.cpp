#include "metrics/MetricsExposition.h"

#include <algorithm>
#include <array>
#include <optional>

#include "history/HistoryLoss.h"
#include "metrics/ExpositionText.h"
#include "net/AddressText.h"
#include "platform/TextCut.h"
#include "state/ProgramState.h"

namespace quorlan {

// The round-trip histogram's bounds, in seconds and as the exposition writes them.
struct ResponseBounds {
    explicit ResponseBounds(const std::vector<double>& ms) {
        for (const double bound : ms) {
            seconds.push_back(bound / 1000.0);
            texts.emplace_back();
            appendValue(texts.back(), seconds.back());
        }
        texts.emplace_back("+Inf");
    }
    std::vector<double> seconds;
    std::vector<std::string> texts;  // with +Inf last
};

namespace {

// The label values must be UTF-8; a location read as bytes that are not is taken as
// Latin-1, as the window shows it.
std::string labelText(const std::string& bytes) { return asUtf8(bytes); }

enum Failure { Timeout, IcmpError, SendError, BadReply, ResolveError, FailureKinds };
constexpr std::array<const char*, FailureKinds> kFailureReasons{"timeout", "icmp_error", "send_error", "bad_reply",
                                                                "resolve_error"};

Failure failureOf(const ProbeSample& s) {
    // Nothing was sent: the name had no address.
    if (s.unresolved) return ResolveError;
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

// Only the loop writes a series, so a load and a store are its increment; scrapes read.
void bump(std::atomic<std::uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// The round trips of one site. A scrape reads every bucket once and prints the running
// total, so its count is always its +Inf bucket.
struct RoundTrips {
    explicit RoundTrips(std::shared_ptr<const ResponseBounds> b) : bounds(std::move(b)), counts(bounds->texts.size()) {}
    void observe(double s) {
        const std::vector<double>& limits = bounds->seconds;
        const auto at = static_cast<std::size_t>(std::lower_bound(limits.begin(), limits.end(), s) - limits.begin());
        bump(counts[at]);
        sum.store(sum.load(std::memory_order_relaxed) + s, std::memory_order_relaxed);
    }
    void write(ExpositionText& text, std::string_view labels) const {
        std::vector<std::uint64_t> cumulative(counts.size());
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < cumulative.size(); ++i)
            cumulative[i] = total += counts[i].load(std::memory_order_relaxed);
        text.histogram(labels, bounds->texts, cumulative.data(), sum.load(std::memory_order_relaxed));
    }
    const std::shared_ptr<const ResponseBounds> bounds;
    std::vector<std::atomic<std::uint64_t>> counts;
    std::atomic<double> sum{0};
};

}  // namespace

// One site's series. The loop writes, scrapes read: every value is atomic, and the labels
// never change once made.
struct MetricsExposition::Series {
    Series(const SiteKey& site, std::optional<IpAddress> address, std::shared_ptr<const ResponseBounds> bounds)
        : labels(renderLabels({{"address", labelText(site.address)},
                               {"ip", address ? toString(*address) : std::string()},
                               {"location", labelText(site.location)}})),
          ip(address),
          responses(std::move(bounds)) {}

    const std::string labels;  // rendered once
    // The address in use: the site's own, or what its name resolves to; none while a
    // name has had no answer.
    const std::optional<IpAddress> ip;
    std::atomic<std::uint64_t> requests{0};
    RoundTrips responses;
    std::array<std::atomic<std::uint64_t>, FailureKinds> failures{};
    // A reason is shown from its first failure on: most sites never have most of them,
    // and five lines per site would make a scrape of many sites a fifth longer.
    std::array<std::atomic<bool>, FailureKinds> failed{};
    std::atomic<std::uint64_t> stateChanges{0};
    std::atomic<double> up{0};
    std::atomic<double> sinceSeconds{0};
    std::atomic<double> pathLastHop{0};
    std::atomic<double> degradedLoss{0};  // quorlan_site_degraded{reason="loss"}
    std::atomic<double> degradedRtt{0};   // quorlan_site_degraded{reason="rtt"}
    std::atomic<bool> traced{false};  // shown from the site's first trace that ran
    std::atomic<bool> known{false};   // up and since are shown once the site has a status
    SiteStatus status = SiteStatus::NotVisited;  // the loop's own: the last status it heard
};

namespace {

using Series = MetricsExposition::Series;

template <typename T>
T read(const std::atomic<T>& value) {
    return value.load(std::memory_order_relaxed);
}
bool flag(const std::atomic<bool>& value) { return value.load(std::memory_order_acquire); }

// The families every site has, in the order they are printed: each writes one site's
// lines, or none.
struct SiteFamily {
    const char* name;
    const char* help;
    const char* type;
    void (*write)(ExpositionText&, const Series&);
};

const SiteFamily kSiteFamilies[] = {
    {"quorlan_site_up", "Whether the site is Up (1) or DOWN (0); absent until its first result.",
     "gauge",
     [](ExpositionText& t, const Series& s) {
         if (flag(s.known)) t.sample("", s.labels, read(s.up));
     }},
    {"quorlan_echo_requests_total", "Echo requests sent to the site.", "counter",
     [](ExpositionText& t, const Series& s) { t.sample("", s.labels, read(s.requests)); }},
    {"quorlan_echo_response_duration_seconds",
     "Round trips of the site's echo replies; the count is the replies.", "histogram",
     [](ExpositionText& t, const Series& s) { s.responses.write(t, s.labels); }},
    {"quorlan_echo_failures_total", "Echo requests to the site that got no reply, by reason.",
     "counter",
     [](ExpositionText& t, const Series& s) {
         for (std::size_t i = 0; i < FailureKinds; ++i)
             if (flag(s.failed[i])) t.sample("", s.labels, read(s.failures[i]), "reason", kFailureReasons[i]);
     }},
    {"quorlan_site_state_changes_total", "Changes of the site's status between Up and DOWN.",
     "counter",
     [](ExpositionText& t, const Series& s) { t.sample("", s.labels, read(s.stateChanges)); }},
    {"quorlan_site_since_timestamp_seconds",
     "When the site's status last changed, in seconds since the epoch.", "gauge",
     [](ExpositionText& t, const Series& s) {
         if (flag(s.known)) t.sample("", s.labels, read(s.sinceSeconds));
     }},
    {"quorlan_site_degraded",
     "Whether the Up site's loss (reason=\"loss\") or average round trip (reason=\"rtt\") is over its warning "
     "(1) or not (0); absent until its first result.",
     "gauge",
     [](ExpositionText& t, const Series& s) {
         if (!flag(s.known)) return;
         t.sample("", s.labels, read(s.degradedLoss), "reason", "loss");
         t.sample("", s.labels, read(s.degradedRtt), "reason", "rtt");
     }},
    {"quorlan_site_path_last_hop",
     "The last hop that answered in the site's latest trace (taken when it went DOWN or came Up); "
     "0 when none did.",
     "gauge",
     [](ExpositionText& t, const Series& s) {
         if (flag(s.traced)) t.sample("", s.labels, read(s.pathLastHop));
     }},
};
constexpr std::size_t kSiteFamilyCount = std::size(kSiteFamilies);

}  // namespace

// A loaded list: its sites' series, and how many rows it had (the same site twice is
// one set of series). Scrapes see both of one list, never a mix of two.
struct SeriesList {
    std::vector<std::shared_ptr<MetricsExposition::Series>> series;
    int rows = 0;
};

// What scrapes read. The list is swapped whole under a lock held only for the swap.
struct MetricsExposition::Shared {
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
    // The gauges grouped by name, each family in the order its first gauge was made.
    std::vector<std::shared_ptr<const ProgramGauge>> gaugesByFamily() const {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<const ProgramGauge>> out(gauges.begin(), gauges.end());
        std::stable_sort(out.begin(), out.end(), [this](const auto& a, const auto& b) {
            return firstOf.at(a->name()) < firstOf.at(b->name());
        });
        return out;
    }

    std::shared_ptr<const std::vector<std::string>> siteInfo() const {
        std::lock_guard lock(mutex);
        return info;
    }
    std::shared_ptr<const std::vector<std::string>> siteSilenced() const {
        std::lock_guard lock(mutex);
        return silenced;
    }
    std::shared_ptr<const std::vector<std::string>> siteBehind() const {
        std::lock_guard lock(mutex);
        return behind;
    }

    mutable std::mutex mutex;
    std::shared_ptr<const SeriesList> list = std::make_shared<SeriesList>();
    // quorlan_site_info's labels, rendered, one per site: from the rules, apart from the list.
    std::shared_ptr<const std::vector<std::string>> info = std::make_shared<std::vector<std::string>>();
    // quorlan_site_silenced's labels, one per site held back now.
    std::shared_ptr<const std::vector<std::string>> silenced = std::make_shared<std::vector<std::string>>();
    // quorlan_site_behind's labels, one per site DOWN behind a failed parent now.
    std::shared_ptr<const std::vector<std::string>> behind = std::make_shared<std::vector<std::string>>();
    std::vector<std::shared_ptr<ProgramGauge>> gauges;
    std::unordered_map<std::string, std::size_t> firstOf;  // a gauge name -> its family's rank
};

namespace {

// One scrape: every site family over the list, then quorlan_sites and the program's
// gauges. Each step writes one site's lines of one family.
class SeriesStream : public ExpositionStream {
  public:
    SeriesStream(std::shared_ptr<const SeriesList> list, std::shared_ptr<const std::vector<std::string>> info,
                 std::shared_ptr<const std::vector<std::string>> silenced,
                 std::shared_ptr<const std::vector<std::string>> behind,
                 std::vector<std::shared_ptr<const ProgramGauge>> gauges)
        : list_(std::move(list)),
          info_(std::move(info)),
          silenced_(std::move(silenced)),
          behind_(std::move(behind)),
          gauges_(std::move(gauges)) {}

    bool next(std::string& out, std::size_t atLeast) override {
        const std::size_t start = out.size();
        text_.setOutput(out);
        while (out.size() - start < atLeast && step()) {
        }
        return !done_;
    }

  private:
    // Writes one piece; false when nothing is left.
    bool step() {
        if (family_ < kSiteFamilyCount) {
            const SiteFamily& f = kSiteFamilies[family_];
            if (site_ == 0) text_.family(f.name, f.help, f.type);
            if (site_ < list_->series.size()) f.write(text_, *list_->series[site_++]);
            if (site_ >= list_->series.size()) {
                ++family_;
                site_ = 0;
            }
            return true;
        }
        if (family_ == kSiteFamilyCount) {
            if (site_ == 0)
                text_.family("quorlan_site_info",
                             "The site's group and tags from the rules file and its parent (named there or learned "
                             "from its usual path), for rules to join on address and location; the value is always 1.",
                             "gauge");
            if (site_ < info_->size()) text_.sample("", (*info_)[site_++], 1.0);
            if (site_ >= info_->size()) {
                ++family_;
                site_ = 0;
            }
            return true;
        }
        if (family_ == kSiteFamilyCount + 1) {
            if (site_ == 0)
                text_.family("quorlan_site_silenced",
                             "Sites whose news (notifications, command, alerts) is held back now, by maintenance, a "
                             "silence or an acknowledgement; the value is always 1.",
                             "gauge");
            if (site_ < silenced_->size()) text_.sample("", (*silenced_)[site_++], 1.0);
            if (site_ >= silenced_->size()) {
                ++family_;
                site_ = 0;
            }
            return true;
        }
        if (family_ == kSiteFamilyCount + 2) {
            if (site_ == 0)
                text_.family("quorlan_site_behind",
                             "Sites DOWN behind a parent that is DOWN: their news is the parent's; the value is "
                             "always 1.",
                             "gauge");
            if (site_ < behind_->size()) text_.sample("", (*behind_)[site_++], 1.0);
            if (site_ >= behind_->size()) {
                ++family_;
                site_ = 0;
            }
            return true;
        }
        if (family_ == kSiteFamilyCount + 3) {
            text_.family("quorlan_sites", "Sites in the loaded list.", "gauge");
            text_.sample("", "", static_cast<double>(list_->rows));
            ++family_;
            return true;
        }
        if (gauge_ < gauges_.size()) {
            const ProgramGauge& g = *gauges_[gauge_];
            if (gauge_ == 0 || gauges_[gauge_ - 1]->name() != g.name()) text_.family(g.name(), g.help(), g.type());
            ++gauge_;
            if (g.known()) text_.sample("", g.labels(), g.value());
            return true;
        }
        done_ = true;
        return false;
    }

    ExpositionText text_;
    std::shared_ptr<const SeriesList> list_;
    std::shared_ptr<const std::vector<std::string>> info_;
    std::shared_ptr<const std::vector<std::string>> silenced_;
    std::shared_ptr<const std::vector<std::string>> behind_;
    std::vector<std::shared_ptr<const ProgramGauge>> gauges_;
    std::size_t family_ = 0, site_ = 0, gauge_ = 0;
    bool done_ = false;
};

}  // namespace

MetricsExposition::MetricsExposition(std::string version, const std::vector<double>& bucketsMs)
    : shared_(std::make_shared<Shared>()),
      bounds_(std::make_shared<ResponseBounds>(bucketsMs.empty() ? defaultBucketsMs() : bucketsMs)) {
    programGauge("quorlan_build_info", "The program's version; the value is always 1.",
                 {{"version", std::move(version)}})
        .set(1);
    passSeconds_ = &programGauge("quorlan_pass_duration_seconds", "How long the last whole pass over the list took.");
    stdoutDropped_ = &programCounter("quorlan_stdout_dropped_lines_total",
                                     "Log lines of standard output dropped because its reader did not take them.");
    resolverUp_ = &programGauge("quorlan_resolver_up",
                                "Whether the resolver answers lookups of the list's host names (1) or lookups of two "
                                "names failed with no answer between (0); absent until the first lookup ends.");
    programCounter("quorlan_history_dropped_samples_total",
                   "Samples that never reached the history file: dropped from memory while it could not be "
                   "written, or given up at closing.",
                   [] { return static_cast<double>(historySamplesLost()); });
}

MetricsExposition::~MetricsExposition() = default;

ProgramGauge& MetricsExposition::programSeries(const std::string& name, const std::string& help,
                                               const std::vector<std::pair<std::string, std::string>>& labels,
                                               const char* type, std::function<double()> read) {
    const std::string rendered = renderLabels(labels);
    std::lock_guard lock(shared_->mutex);
    for (auto& g : shared_->gauges)
        if (g->name() == name && g->labels() == rendered) {
            if (read) g = std::make_shared<ProgramGauge>(name, help, rendered, type, std::move(read));
            return *g;
        }
    shared_->firstOf.try_emplace(name, shared_->firstOf.size());
    shared_->gauges.push_back(std::make_shared<ProgramGauge>(name, help, rendered, type, std::move(read)));
    return *shared_->gauges.back();
}

ProgramGauge& MetricsExposition::programGauge(const std::string& name, const std::string& help,
                                              const std::vector<std::pair<std::string, std::string>>& labels) {
    return programSeries(name, help, labels, "gauge");
}

ProgramGauge& MetricsExposition::programCounter(const std::string& name, const std::string& help,
                                                const std::vector<std::pair<std::string, std::string>>& labels) {
    return programSeries(name, help, labels, "counter");
}

void MetricsExposition::programCounter(const std::string& name, const std::string& help,
                                       std::function<double()> read) {
    programSeries(name, help, {}, "counter", std::move(read));
}

void MetricsExposition::showAlertmanager(std::shared_ptr<const AlertmanagerFigures> figures) {
    for (std::size_t i = 0; i < figures->urls.size(); ++i)
        programSeries("quorlan_alertmanager_up", "Whether the Alertmanager at the URL took the last post (1) or not (0).",
                      {{"url", figures->urls[i]}}, "gauge",
                      [figures, i] { return static_cast<double>(figures->up[i].load(std::memory_order_relaxed)); });
    programSeries("quorlan_alertmanager_dropped_total",
                  "Alerts dropped because more waited for Alertmanager than the queue holds.", {}, "counter",
                  [figures] { return static_cast<double>(figures->dropped.load(std::memory_order_relaxed)); });
}

std::unique_ptr<ExpositionStream> MetricsExposition::scrape() const {
    return std::make_unique<SeriesStream>(shared_->sites(), shared_->siteInfo(), shared_->siteSilenced(),
                                          shared_->siteBehind(), shared_->gaugesByFamily());
}

std::string exposition(const ExpositionSource& source) {
    std::string out;
    const auto stream = source.scrape();
    while (stream->next(out, 1 << 16)) {
    }
    return out;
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
        it->second = known != bySite_.end() ? known->second : std::make_shared<Series>(site, ownAddress(site), bounds_);
        list->series.push_back(it->second);
    }
    bySite_ = std::move(next);
    shared_->replace(std::move(list));
}

void MetricsExposition::siteInfo(const std::vector<SiteKey>& sites, const SiteRules& rules,
                                 const SiteParents* parents) {
    auto next = std::make_shared<std::vector<std::string>>();
    next->reserve(sites.size());
    for (const SiteKey& site : sites) {
        const SiteContext* c = rules.contextOf(site.address, site.location);
        std::string tags;
        if (c)
            for (const std::string& t : c->tags) tags += (tags.empty() ? "" : ",") + t;
        std::string parent = c ? c->parent.address : std::string();
        if (parents) {
            const auto p = parents->parentOf(site);
            parent = p ? p->site.address : std::string();
        }
        next->push_back(renderLabels({{"address", labelText(site.address)},
                                      {"location", labelText(site.location)},
                                      {"group", c ? labelText(c->group) : std::string()},
                                      {"tags", labelText(tags)},
                                      {"parent", labelText(parent)}}));
    }
    std::shared_ptr<const std::vector<std::string>> old;
    {
        std::lock_guard lock(shared_->mutex);
        old = std::exchange(shared_->info, std::move(next));
    }
}

void MetricsExposition::silenced(const std::vector<std::pair<SiteKey, std::string>>& sites) {
    auto next = std::make_shared<std::vector<std::string>>();
    next->reserve(sites.size());
    for (const auto& [site, reason] : sites)
        next->push_back(renderLabels({{"address", labelText(site.address)},
                                      {"location", labelText(site.location)},
                                      {"reason", reason}}));
    std::shared_ptr<const std::vector<std::string>> old;
    {
        std::lock_guard lock(shared_->mutex);
        old = std::exchange(shared_->silenced, std::move(next));
    }
}

void MetricsExposition::behind(const std::vector<SiteKey>& sites) {
    auto next = std::make_shared<std::vector<std::string>>();
    next->reserve(sites.size());
    for (const SiteKey& site : sites)
        next->push_back(renderLabels({{"address", labelText(site.address)}, {"location", labelText(site.location)}}));
    std::shared_ptr<const std::vector<std::string>> old;
    {
        std::lock_guard lock(shared_->mutex);
        old = std::exchange(shared_->behind, std::move(next));
    }
}

// A new address in use starts new series for the site, as a change of any label does;
// its status goes with it. The old series leave the exposition.
void MetricsExposition::addressInUse(std::shared_ptr<Series>& current, const SiteKey& site, const IpAddress& ip) {
    auto next = std::make_shared<Series>(site, ip, bounds_);
    next->status = current->status;
    next->up.store(read(current->up));
    next->sinceSeconds.store(read(current->sinceSeconds));
    next->degradedLoss.store(read(current->degradedLoss));
    next->degradedRtt.store(read(current->degradedRtt));
    next->known.store(flag(current->known), std::memory_order_release);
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
    bump(s.requests);
    // The monitor's own rule says what a reply is.
    if (sample.valid) {
        s.responses.observe(sample.roundTripUs / 1e6);
        return;
    }
    const Failure f = failureOf(sample);
    bump(s.failures[f]);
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
    if (fromKept) s.stateChanges.store(s.stateChanges.load(std::memory_order_relaxed) + change.kept->changes,
                                       std::memory_order_relaxed);
    if (s.status != SiteStatus::NotVisited || (fromKept && change.kept->status != change.newStatus))
        bump(s.stateChanges);
    s.status = change.newStatus;
    s.up.store(change.newStatus == SiteStatus::Up ? 1 : 0, std::memory_order_relaxed);
    const bool continues = fromKept && change.kept->status == change.newStatus;
    s.sinceSeconds.store(seconds(continues ? change.kept->since : change.at.wall), std::memory_order_relaxed);
    s.known.store(true, std::memory_order_release);
}

void MetricsExposition::onDegradedChange(const DegradedChange& change) {
    const auto it = bySite_.find(change.site);
    if (it == bySite_.end()) return;
    it->second->degradedLoss.store(change.loss ? 1 : 0, std::memory_order_relaxed);
    it->second->degradedRtt.store(change.rtt ? 1 : 0, std::memory_order_relaxed);
}

void MetricsExposition::onTrace(const TraceTaken& trace) {
    // A trace that could not run says nothing of the path.
    if (trace.trace.end == TraceEnd::Failed) return;
    const auto it = bySite_.find(trace.site);
    if (it == bySite_.end()) return;
    it->second->pathLastHop.store(trace.trace.lastAnsweringHop, std::memory_order_relaxed);
    it->second->traced.store(true, std::memory_order_release);
}

void MetricsExposition::onResolverChange(const ResolverChange& change) { resolverUp_->set(change.up ? 1 : 0); }

void MetricsExposition::stdoutDropped(std::uint64_t total) { stdoutDropped_->set(static_cast<double>(total)); }

void MetricsExposition::onPassComplete(const PassComplete& pass) {
    passSeconds_->set(seconds(pass.duration));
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

void MetricsExposition::serveStatusPage(StatusPageFn page) {
    auto shared = std::make_shared<const StatusPageFn>(std::move(page));
    std::lock_guard lock(pageMutex_);
    statusPage_ = std::move(shared);
}

std::optional<std::string> MetricsExposition::statusPage(bool json) const {
    std::shared_ptr<const StatusPageFn> page;
    {
        std::lock_guard lock(pageMutex_);
        page = statusPage_;
    }
    if (!page) return std::nullopt;
    return (*page)(json);
}

}  // namespace quorlan
