#pragma once

#include <QString>

#include <string>

namespace quorlan {

// Texts of the core are bytes as read from files: UTF-8 where they are valid UTF-8,
// otherwise taken as Latin-1 so that every byte still shows as some character.
QString toDisplayText(const std::string& bytes);

// A log line: status, address, time and location separated by tabs, each decoded on its
// own as toDisplayText decodes one grid cell, so the line reads as the cells it came from.
// The location takes the rest of the line, tabs included.
inline constexpr int LogLineFields = 4;
QString toDisplayFields(const std::string& bytes);

// What the user typed, back to the core's bytes (UTF-8).
std::string fromDisplayText(const QString& text);

}  // namespace quorlan
