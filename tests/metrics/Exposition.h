/*
 * Splits a metrics text into a map from series to value, kept as printed, so tests can look up
 * single figures without converting numbers.
 */
#pragma once

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Promtool.h"

namespace quorlan::test {

// The samples of a text exposition by series, "name{labels}" as printed -> value.
inline std::map<std::string, std::string> seriesOf(const std::string& exposition) {
    std::map<std::string, std::string> out;
    std::istringstream in(exposition);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The last space is the divider, because label values such as a site's name may contain
        // spaces; the value must end the line.
        const std::size_t space = line.rfind(' ');
        out[line.substr(0, space)] = line.substr(space + 1);
    }
    return out;
}

inline std::optional<std::string> valueOf(const std::map<std::string, std::string>& series,
                                          const std::string& key) {
    const auto it = series.find(key);
    return it == series.end() ? std::nullopt : std::optional<std::string>(it->second);
}

}  // namespace quorlan::test
