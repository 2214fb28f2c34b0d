#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "alerts/AlertmanagerChannel.h"
#include "monitor/MonitorEvents.h"
#include "rules/SiteRules.h"

namespace prometheus {
class Collectable;
}

namespace quorlan {

// The Prometheus metrics of the monitor, fed by its events on the loop's thread and read
// by the web server's threads at every scrape. The loop only touches atomic values and a
// histogram's own short lock; a new site list is built aside and swapped in whole, so a
// scrape in progress never holds up a list load, nor a load a scrape.
class MetricsExposition : public MonitorEventListener {
  public:
    // `bucketsMs`: the bounds of the round-trip histogram in milliseconds, rising; the
    // defaults when empty.
    explicit MetricsExposition(std::string version, std::vector<double> bucketsMs = {});
    ~MetricsExposition() override;

    // Every site's series carry the labels address, ip (the address in use: the site's own,
    // or its name's; "" until a name's first answer) and location.
    // A list was loaded: its sites get series (those already known keep theirs), the
    // sites it no longer holds are dropped; the same list again changes nothing. Events of
    // sites outside the list are ignored.
    void listLoaded(const std::vector<SiteKey>& sites);
    // One quorlan_site_info{address, location, group, tags, parent} 1 for each of `sites`,
    // its context as `rules` give it (tags joined by commas; parent the parent's address),
    // so that a rule can join any series on address. Replaces the info series before it.
    void siteInfo(const std::vector<SiteKey>& sites, const SiteRules& rules);

    void onSample(const ProbeSample& sample) override;
    void onStateChange(const StateChange& change) override;
    void onPassComplete(const PassComplete& pass) override;
    void onDegradedChange(const DegradedChange& change) override;
    void onTrace(const TraceTaken& trace) override;

    // Shows quorlan_alertmanager_up and quorlan_alertmanager_dropped_total from now on.
    void showAlertmanager(std::shared_ptr<const AlertmanagerFigures> figures);
    // Log lines of standard output dropped so far because its reader did not take them
    // (quorlan-monitor); the series is shown from the first call on.
    void stdoutDropped(std::uint64_t total);

    // What the web server serves; safe to collect from any thread.
    std::shared_ptr<prometheus::Collectable> collectable() const;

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
    std::vector<double> bucketsSeconds_;
};

// The round-trip histogram's bounds without [Metrics] Buckets=, in milliseconds.
const std::vector<double>& defaultBucketsMs();

// The version label of quorlan_build_info: the project's version from the build.
const char* buildVersion();

}  // namespace quorlan
