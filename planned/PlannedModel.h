#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "planned/Hold.h"
#include "state/SiteStatus.h"

namespace quorlan {

// Maintenance windows, silences and acknowledgements as one model, on seconds since the epoch
// given by the caller: which hold, if any, keeps a site's news back at a moment.
class PlannedModel {
public:
    // An acknowledgement of a DOWN site ends once the site has been Up this long.
    explicit PlannedModel(std::int64_t ackEndsAfterUp = 600) : ackEndsAfterUp_(ackEndsAfterUp) {}

    void setMaintenance(std::vector<MaintenanceRule> windows);
    // Every silence there is (from the history file); those that cannot stand are dropped.
    void setSilences(std::vector<Hold> silences);
    const std::vector<Hold>& silences() const { return silences_; }

    // "I know; stop telling me" of a site that is DOWN or, when `degraded`, degraded. The
    // acknowledgement replaces any earlier one of the site. Its `hold.scope` is made here.
    void acknowledge(const std::string& address, bool degraded, Hold hold);
    // What the site's acknowledgement needs to know of it: its status and degraded state.
    void noteStatus(const std::string& address, SiteStatus status, std::int64_t at);
    void noteRecovered(const std::string& address);
    // The acknowledgements in force, whatever their time.
    std::vector<Hold> acknowledgements() const;
    // The acknowledgement kept as `id` ended elsewhere (its row says so).
    void dropAcknowledgement(std::int64_t id);
    // Ends acknowledgements that are due by `at`.
    void expire(std::int64_t at);

    // The hold that keeps `site` back at `at`, the one that ends last when several do.
    std::optional<Hold> holdOn(const SiteFacts& site, std::int64_t at) const;
    // Everything in effect at `at`, and maintenance that starts within `horizon` seconds.
    std::vector<Hold> holdsAround(std::int64_t at, std::int64_t horizon) const;

private:
    struct Ack {
        Hold hold;
        bool ofDegraded = false;
        std::optional<std::int64_t> upSince;
    };

    // The maintenance windows' occurrences in effect at `at`, worked out once a moment.
    const std::vector<Hold>& maintenanceAt(std::int64_t at) const;

    std::int64_t ackEndsAfterUp_;
    mutable std::optional<std::int64_t> occurrencesAt_;
    mutable std::vector<Hold> occurrences_;
    std::vector<MaintenanceRule> maintenance_;
    std::vector<Hold> silences_;
    std::map<std::string, Ack> acks_;  // by address in lower case
};

}  // namespace quorlan
