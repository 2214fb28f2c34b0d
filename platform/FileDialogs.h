#pragma once

#include <string>
#include <vector>

namespace quorlan {

// One entry of a dialog's filter list: the text shown and the pattern it selects.
struct FileFilter {
    std::string display;
    std::string pattern;
};

// What a file dialog keeps between uses. Commands set what they need before showing it;
// whatever they leave alone keeps the value the last use left.
struct FileDialogState {
    std::string title;
    std::string defaultExtension;  // without the dot; added to a name typed without one
    std::vector<FileFilter> filters;
    int filterIndex = 1;  // 1-based; the chosen entry after a use
    std::string fileName;  // the chosen full path after a use
};

// The log's "*.log" and "All Files" entries, and the DAT files' "*.dat" and "All Files".
std::vector<FileFilter> logFileFilters();
std::vector<FileFilter> datFileFilters();

// `path` with "." + `extension` added when its last component has no extension.
std::string withDefaultExtension(const std::string& path, const std::string& extension);
// The same, except that a file that exists under `path` keeps its name: "All Files"
// shows files without an extension so that they can be chosen.
std::string withDefaultExtensionIfNew(const std::string& path, const std::string& extension);

// A modal file dialog. execute() shows it with `state`'s settings and returns true when
// the user chose a file, leaving the full path and the chosen filter entry in `state`.
// The Open flavour takes names that do not exist; the Save flavour asks before it
// overwrites a file.
class FileDialog {
public:
    virtual ~FileDialog() = default;
    virtual bool execute(FileDialogState& state) = 0;
};

}  // namespace quorlan
