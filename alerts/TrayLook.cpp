/*
 * Derives the tray's mark and tooltip from the site counts; one DOWN outweighs any number of Up.
 */
#include "alerts/TrayLook.h"

namespace quorlan {

TrayLook trayLookOf(const SiteCounts& c) {
    TrayLook look;
    if (c.down > 0)
        look.mark = TrayMark::Red;
    else if (c.up > 0)
        look.mark = TrayMark::Green;
    look.toolTip = "Quorlan: " + std::to_string(c.up) + " Up, " + std::to_string(c.down) + " DOWN";
    return look;
}

}  // namespace quorlan
