#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorlan {

// A program and its arguments, started directly: no shell ever sees them.
struct LaunchCommand {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(const LaunchCommand&) const = default;
};

// What discovery reads of the desktop, so that tests hand it plain data.
struct EditorEnvironment {
    // The environment variable's value; "" when unset.
    std::function<std::string(const std::string& name)> variable;
    // The whole file, or nothing when it cannot be read.
    std::function<std::optional<std::string>(const std::string& path)> readFile;
    std::function<bool(const std::string& path)> isExecutableFile;
    // What `xdg-mime query default text/plain` printed, e.g. "org.gnome.TextEditor.desktop".
    std::function<std::string()> defaultTextEditorId;
};

// Graphical editors tried, in this order, when the desktop names no default.
const std::vector<std::string>& fallbackEditors();

// What discovery reads of a desktop entry's [Desktop Entry] group.
struct DesktopEntry {
    std::vector<std::string> exec;  // Exec=, split, quoting and escapes undone
    bool terminal = false;          // Terminal=true: the program needs a terminal to show in
};

// The entry's Exec= and Terminal=; nothing when it has no Exec= or is hidden.
std::optional<DesktopEntry> readDesktopEntry(const std::string& desktopText);

// The Exec= value of a desktop entry's [Desktop Entry] group, split into arguments with
// the entry's quoting and escapes undone; nothing when the entry has none or is hidden.
std::optional<std::vector<std::string>> desktopEntryExec(const std::string& desktopText);

// Splits an Exec= value into arguments: blanks separate, double quotes group, and a
// backslash inside quotes takes the next character literally.
std::vector<std::string> splitExecLine(const std::string& exec);

// Exec arguments made ready to run: the first %f %F %u %U becomes `path`, every other
// field code goes, "%%" is a "%"; `path` is added at the end when no field code took it.
std::vector<std::string> expandFieldCodes(const std::vector<std::string>& exec,
                                          const std::optional<std::string>& path);

// The executable that `name` starts: itself when it holds a "/", else the first match on
// $PATH. Empty and relative entries of $PATH (the current folder) are not searched.
std::optional<std::string> findProgram(const std::string& name, const EditorEnvironment& env);

// Every command worth trying, best first: the desktop's default text editor, the fallback
// editors found on $PATH, then xdg-open for a file. `path`, when given, is always one
// argument of its own. A default that runs in a terminal (vim.desktop) is started in
// `x-terminal-emulator -e`, and left out where there is none: it would run unseen.
std::vector<LaunchCommand> editorCommands(const EditorEnvironment& env,
                                          const std::optional<std::string>& path);

}  // namespace quorlan
