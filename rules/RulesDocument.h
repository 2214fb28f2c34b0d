#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/IpAddress.h"
#include "rules/RuleSettings.h"

namespace re2 {
class RE2;
}

namespace quorlan {

// One way of naming sites in a group's or a maintenance window's `match`.
struct Selector {
    enum class Kind { Address, Cidr, Glob, Location, Group, Tag };
    Kind kind = Kind::Address;
    std::string text;  // as written; an address or name in lower case
    IpAddress network;  // Cidr: the network, its host bits clear
    int prefixLength = 0;
    std::shared_ptr<const re2::RE2> regex;  // Location
    RulesMark mark;
};

struct GroupRule {
    std::string name;
    RulesMark mark;
    std::vector<Selector> match;
    std::string parent;  // an address or name of a listed site, or a group's name
    RulesMark parentMark;
    std::vector<std::string> tags;
    RuleValues values;
};

struct SiteRule {
    std::string address;  // as written; compared without regard to letter case
    RulesMark mark;
    std::string parent;
    RulesMark parentMark;
    std::vector<std::string> tags;
    RuleValues values;
};

// Nothing is held for ever: a window, silence or acknowledgement lasts at most 90 days.
inline constexpr std::int64_t kLongestHoldSeconds = 90LL * 86400;

// Planned work: read and checked now, held back by a later part of the monitor.
struct MaintenanceRule {
    std::string name;
    RulesMark mark;
    std::vector<Selector> match;
    std::string every;     // cron's five fields, with `duration`
    std::string duration;  // `for`: "2h", "90m", "1h30m"
    std::string from, until;  // ISO 8601
    std::string reason;
};

// A rules file as written, checked on its own (without the site list).
struct RulesDocument {
    RuleValues defaults;
    std::vector<GroupRule> groups;
    std::vector<SiteRule> sites;
    std::vector<MaintenanceRule> maintenance;
};

struct RulesProblem {
    RulesMark mark;
    bool error = true;  // false: a warning
    std::string message;
};

// "FILE:LINE:COLUMN: message", "warning: " before a warning's message.
std::string problemLine(const std::string& file, const RulesProblem& problem);

}  // namespace quorlan
