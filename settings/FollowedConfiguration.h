#pragma once

#include <string>
#include <vector>

#include "settings/ProgramSettings.h"
#include "settings/RulesFile.h"
#include "sites/SiteListLoader.h"

namespace quorlan {

// What a program does with the settings file and the rules file that the site list's
// follower reads with the list (see SiteListFollower): the runtime of both programs.
class FollowedConfiguration {
public:
    virtual ~FollowedConfiguration() = default;
    virtual std::string settingsPath() const = 0;
    virtual std::string rulesPath() const = 0;
    // The settings file as read again, before the list is shown.
    virtual void settingsRead(const SettingsRead& read) = 0;
    // The rules file as read with the list and resolved over its `sites`: in force when the
    // list is shown, or at once with `now` when the list stays as it was.
    virtual void rulesRead(RulesRead read, ResolvedRules resolved, std::vector<SiteEntry> sites, bool now) = 0;
    // The list as read, whether it changed the grid or not.
    virtual void listRead(const SiteListRead& list) { (void)list; }
};

}  // namespace quorlan
