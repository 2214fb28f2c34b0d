#pragma once

#include <string>
#include <vector>

#include "settings/ProgramSettings.h"
#include "settings/RulesFile.h"
#include "sites/SiteListLoader.h"

namespace quorlan {

// trov.ini, the site list it names and the rules file, read and resolved together:
// window-free and free of shared state, so it may be done away from the loop's thread.
struct ConfigurationRead {
    std::string settingsPath;
    SettingsRead settings;
    std::string listPath;  // "" when trov.ini names none
    SiteListRead list;
    RulesRead rules;
    ResolvedRules resolved;  // over the list's sites; empty when the rules file has errors
};

// `listPath` is the list to read when trov.ini names none (the one in use); "" for none.
ConfigurationRead readConfiguration(const std::string& settingsPath, const std::string& listPath = "");

// The lines of the load report of a list: every skipped line and every line read as
// another text than it shows, as "FILE:LINE: skipped: REASON" and "FILE:LINE: REASON",
// and one summary line ("71 sites read from sites.dat; 3 lines skipped").
std::vector<std::string> loadReportLines(const SiteListRead& list);
std::string loadSummary(const SiteListRead& list);

// quorlan-monitor check: the load report and every problem of the rules file, and the
// exit status (0 clean, 1 warnings only, 2 errors).
struct CheckReport {
    std::vector<std::string> lines;
    int status = 0;
};
CheckReport checkConfiguration(const ConfigurationRead& read);

// quorlan-monitor explain ADDRESS: each listed site of that address (or name, in any
// letter case), with its group, tags, parent and every setting in effect and where it came
// from. Status 0, 1 when no listed site has that address, 2 when the configuration has
// errors (they are its lines then).
// `usualPaths`, as the history file holds them, give the parents learned from the path.
CheckReport explainSite(const ConfigurationRead& read, const std::string& address,
                        const std::vector<StoredUsualPath>& usualPaths = {});

}  // namespace quorlan
