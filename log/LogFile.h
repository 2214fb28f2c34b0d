#pragma once

#include <string>

namespace quorlan {

// Writes `bytes` as the whole new content of `path`, creating or replacing it. The bytes
// go to a temporary file in the same folder that is then renamed over `path`, so a save
// that fails leaves the old file as it was. Returns why the file could not be written,
// naming it, or the empty text on success.
std::string saveLogFile(const std::string& path, const std::string& bytes);

}  // namespace quorlan
