#pragma once

#include <QIcon>

namespace quorlan {

// The program's icon, compiled in: the window's, the About box's and the desktop's.
QIcon programIcon();

}  // namespace quorlan
