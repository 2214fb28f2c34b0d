#pragma once

#include <array>

namespace quorlan {

// width × factor, truncated toward zero, with the factor's nearest double taken exactly:
// 600 × 0.3 gives 179 because the double nearest 0.3 lies just below it.
int scaledWidth(int width, double factor);

// Column widths of the site grid for a group box `groupBoxWidth` wide: 20 %, 30 %, 15 %, 31 %.
std::array<int, 4> gridColumnWidths(int groupBoxWidth);

// Status panel widths for a window `windowWidth` wide: 33 %, 40 %, 27 %.
std::array<int, 3> statusPanelWidths(int windowWidth);

}  // namespace quorlan
