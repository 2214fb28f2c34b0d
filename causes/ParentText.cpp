/*
 * Words a site's parent for people; both texts end with the same suffix, which gives the time of
 * the trace a learned parent came from and is empty for a named one.
 */
#include "causes/ParentText.h"

#include "platform/LocalTimeText.h"

namespace quorlan {

namespace {

std::string learnedPart(const SiteParent& parent) {
    return parent.learned ? ", learned from the path at " + localTimeText(parent.learnedAt, "%H:%M") : "";
}

// A parent without a location is named by its address alone.
std::string nameAndAddress(const SiteParent& parent) {
    return parent.name == parent.site.address ? parent.name : parent.name + " (" + parent.site.address + ")";
}

}  // namespace

std::string behindText(const SiteParent& parent) { return "Behind: " + nameAndAddress(parent) + learnedPart(parent); }

std::string parentDescription(const SiteParent& parent) {
    const std::string named = parent.name == parent.site.address ? parent.name : parent.site.address + " (" + parent.name + ")";
    return named + learnedPart(parent);
}

}  // namespace quorlan
