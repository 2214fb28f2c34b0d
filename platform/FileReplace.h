#pragma once

#include <string>

namespace quorlan {

// The file a write to `path` replaces: the target of a symbolic link, else `path` itself.
std::string replacedFileTarget(const std::string& path);

// Makes `bytes` the whole content of `path`, creating it or replacing it. The bytes go to
// a temporary file in the same folder, are synced and renamed over the target, so a crash
// or a failed write leaves either the old file or the new one, never half of one. A
// replaced file keeps its permissions; a symbolic link keeps pointing at the new file.
// Returns 0, or the errno of what failed.
int replaceWholeFile(const std::string& path, const std::string& bytes);

}  // namespace quorlan
