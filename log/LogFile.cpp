/*
 * Saves log text by replacing the whole file, and turns a nonzero error number into a sentence
 * that names the path.
 */
#include "log/LogFile.h"

#include <cstring>

#include "platform/FileReplace.h"

namespace quorlan {
namespace {

std::string failure(const std::string& path, int err) {
    return "Cannot save the log to \"" + path + "\": " + std::strerror(err) + ".";
}

}  // namespace

std::string saveLogFile(const std::string& path, const std::string& bytes) {
    if (const int err = replaceWholeFile(path, bytes); err != 0) return failure(path, err);
    return {};
}

}  // namespace quorlan
