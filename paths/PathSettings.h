#pragma once

namespace quorlan {

// Section "Paths": how often every site's usual path is traced again, and the share of
// the monitor's echo rate those background traces may take.
struct PathSettings {
    static constexpr int MaxRefreshHours = 720;
    static constexpr int MaxSharePercent = 50;

    int refreshHours = 6;  // Refresh=
    int sharePercent = 5;  // Share=; 0 traces no usual paths at all
};

}  // namespace quorlan
