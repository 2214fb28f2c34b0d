#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <string>

namespace quorlan {

// How the window looked when it was last closed, for the next start. It lives in the XDG
// config folder ($XDG_CONFIG_HOME/Quorlan/Quorlan.ini), apart from trov.ini, which holds
// the monitor's settings and travels with a site list.
struct WindowMemory {
    QByteArray geometry;           // size and position; empty: never saved
    int page = -1;                 // -1: none saved
    QByteArray historySplitter;
    std::int64_t historySpanSeconds = 0;  // 0: none saved
    QList<int> columnWidths;       // the grid's, from the first column on
    int gridBoxWidth = 0;          // the grid's width when they were saved
    int grouped = -1;              // the Monitor page grouped (1) or flat (0); -1: none saved

    bool operator==(const WindowMemory&) const = default;
};

// $XDG_CONFIG_HOME/Quorlan/Quorlan.ini, read anew each time so that it follows the
// environment.
QString windowMemoryFile();

// What the file holds; a missing or unreadable file gives an empty memory.
WindowMemory readWindowMemory(const QString& file);
// Writes the file whole; why it failed, or "" when it worked. Safe off the window's thread.
std::string writeWindowMemory(const QString& file, const WindowMemory& memory);

}  // namespace quorlan
