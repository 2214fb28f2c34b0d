#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sites/SiteKey.h"

namespace quorlan {

// One site that needs a look: DOWN or degraded, as the monitor holds it now.
struct StatusProblem {
    SiteKey site;
    std::string group;
    bool down = false;        // else degraded
    std::string since;        // the Since cell's text
    std::string evidence;     // why it failed, or why it is degraded
    std::string cause;        // "", "behind PARENT", "root cause beyond HOP"
    std::string path;         // the DOWN trace's verdict
    std::string silencedUntil;  // "" when told as usual
};

struct StatusGroup {
    std::string name;
    int sites = 0, down = 0, degraded = 0;
    std::vector<std::optional<double>> days;  // availability of each day of StatusBoard::dayNames
};

// Something held back now: a silence, an acknowledgement or maintenance in effect.
struct StatusHold {
    std::string scope;   // what it covers, in words
    std::string until;
    std::string reason;
};

// What the status page shows, gathered on the monitor's thread and written on the server's.
struct StatusBoard {
    std::string madeAt;              // local time of the gathering
    std::string version;
    int sites = 0, down = 0, degraded = 0;
    std::vector<StatusGroup> groups;       // in the rules' order; one "All sites" without rules
    std::vector<StatusProblem> problems;   // DOWN first, then degraded; each by its Since
    std::vector<StatusHold> holds;
    std::vector<std::string> dayNames;     // the strips' days, oldest first
};

// The page for GET /: one HTML page with no script that reloads itself every 30 s. A public
// page leaves out addresses, evidence and paths, and names groups and locations only.
std::string statusPageHtml(const StatusBoard& board, bool publicView);
// The same for GET /status.json.
std::string statusPageJson(const StatusBoard& board, bool publicView);

}  // namespace quorlan
