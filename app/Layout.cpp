#include "app/Layout.h"

namespace quorlan {

int scaledWidth(int width, double factor) {
    // A double holds the product of a 32-bit integer and a double's 53-bit mantissa only
    // approximately; long double on x86 holds it exactly (64-bit mantissa).
    const long double exact = static_cast<long double>(width) * static_cast<long double>(factor);
    return static_cast<int>(exact);
}

std::array<int, 4> gridColumnWidths(int g) {
    return {scaledWidth(g, 0.2), scaledWidth(g, 0.3), scaledWidth(g, 0.15), scaledWidth(g, 0.31)};
}

std::array<int, 3> statusPanelWidths(int w) {
    return {scaledWidth(w, 0.33), scaledWidth(w, 0.4), scaledWidth(w, 0.27)};
}

}  // namespace quorlan
