/*
 * Converts between a site's status and its fixed text.
 */
#include "state/SiteStatus.h"

#include "state/ProgramState.h"

namespace quorlan {

const std::string& statusText(SiteStatus status) {
    // Indexed by the enum's value, so the order here must follow SiteStatus. Being static, the
    // strings outlive the returned reference.
    static const std::string texts[] = {"", fixed::Up, fixed::Down};
    return texts[static_cast<std::size_t>(status)];
}

SiteStatus statusFromText(std::string_view text) {
    if (text == fixed::Up) return SiteStatus::Up;
    if (text == fixed::Down) return SiteStatus::Down;
    return SiteStatus::NotVisited;
}

}  // namespace quorlan
