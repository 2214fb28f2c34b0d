#include "causes/ParentText.h"

#include <ctime>

namespace quorlan {

namespace {

std::string localHoursAndMinutes(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[8];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

std::string learnedPart(const SiteParent& parent) {
    return parent.learned ? ", learned from the path at " + localHoursAndMinutes(parent.learnedAt) : "";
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
