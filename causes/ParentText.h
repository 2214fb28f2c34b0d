#pragma once

#include <string>

#include "causes/SiteParents.h"

namespace quorlan {

// "Behind: South router (10.99.2.2), learned from the path at 03:10" for a parent learned
// from the usual path (its time in local hours and minutes), "Behind: South router
// (10.99.2.2)" for one the rules file names.
std::string behindText(const SiteParent& parent);

// "10.99.2.2 (South router), learned from the path at 03:10", as explain's parent line
// continues it; without ", learned ..." for a named parent.
std::string parentDescription(const SiteParent& parent);

}  // namespace quorlan
