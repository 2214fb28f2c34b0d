#pragma once

#include <string>

#include "sites/SiteCounts.h"

namespace quorlan {

enum class TrayMark { Grey, Green, Red };

struct TrayLook {
    TrayMark mark = TrayMark::Grey;
    std::string toolTip;
    bool operator==(const TrayLook&) const = default;
};

// Red when any site is DOWN; grey with no sites or before the first result; green
// otherwise. The tooltip counts both: "Quorlan: 12 Up, 1 DOWN".
TrayLook trayLookOf(const SiteCounts& counts);

}  // namespace quorlan
