#include "ui/ProgramIcon.h"

// The resources live in a static library: nothing would pull their registration in.
static void registerIconResources() { Q_INIT_RESOURCE(quorlan); }

namespace quorlan {

QIcon programIcon() {
    registerIconResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/quorlan-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/quorlan-32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/icons/quorlan-64.png"), QSize(64, 64));
    return icon;
}

}  // namespace quorlan
