#pragma once

#include <QString>

#include <string>

namespace quorlan {

// Texts of the core are bytes as read from files: UTF-8 where they are valid UTF-8,
// otherwise taken as Latin-1 so that every byte still shows as some character.
QString toDisplayText(const std::string& bytes);

// A line of tab-separated fields, each decoded on its own as toDisplayText decodes one
// grid cell: a log line then reads as the cells it came from.
QString toDisplayFields(const std::string& bytes);

// What the user typed, back to the core's bytes (UTF-8).
std::string fromDisplayText(const QString& text);

}  // namespace quorlan
