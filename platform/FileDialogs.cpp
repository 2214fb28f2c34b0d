/*
 * Supplies the file dialogs' filter lists and completes a chosen name with a default extension.
 */
#include "platform/FileDialogs.h"

#include <sys/stat.h>

namespace quorlan {

std::vector<FileFilter> logFileFilters() { return {{"*.log", "*.log"}, {"All Files", "*"}}; }

std::vector<FileFilter> datFileFilters() { return {{"*.dat", "*.dat"}, {"All Files", "*"}}; }

std::string withDefaultExtension(const std::string& path, const std::string& extension) {
    if (path.empty() || extension.empty()) return path;
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Any dot in the last component counts as an extension, so ".log" stays unchanged, while
    // "/a.d/run" with "log" becomes "/a.d/run.log".
    if (name.empty() || name.find('.') != std::string::npos) return path;
    return path + "." + extension;
}

std::string withDefaultExtensionIfNew(const std::string& path, const std::string& extension) {
    struct stat st {};
    // An existing folder does not keep the name as a file does.
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return path;
    return withDefaultExtension(path, extension);
}

}  // namespace quorlan
