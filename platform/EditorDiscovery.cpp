/*
 * Works out which commands could open a text editor, without starting any. The path is first made
 * safe from being read as an option, then the desktop's default is tried: its entry file is
 * located, parsed, split into arguments, filled with the path and resolved to an executable.
 * Fallback editors and a general opener follow. Everything about the system is read through the
 * EditorEnvironment passed in, and no state is kept between calls apart from the constant fallback
 * list.
 */
#include "platform/EditorDiscovery.h"

#include <algorithm>
#include <sstream>

namespace quorlan {
namespace {

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Empty parts in the middle are kept, but none follows a final separator: "/a::/b" gives three
// parts and "/a:" gives one. Callers skip the empty ones themselves.
std::vector<std::string> splitList(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

// The escapes every desktop-entry string value may hold.
std::string unescapeValue(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            // An unknown escape keeps its backslash because quoting is undone later, in
            // splitExecLine. Dropping it here would turn an escaped quote inside a quoted argument
            // into the closing quote.
            default: out += '\\'; out += value[i]; break;
        }
    }
    return out;
}

bool isFileFieldCode(char c) { return c == 'f' || c == 'F' || c == 'u' || c == 'U'; }

bool holdsFieldCode(const std::string& arg) {
    for (std::size_t i = 0; i + 1 < arg.size(); ++i) {
        if (arg[i] != '%') continue;
        if (arg[i + 1] != '%') return true;
        // Steps over the second "%" of a pair, so "%%f" counts as a literal percent sign followed
        // by an f, not as a field code.
        ++i;
    }
    return false;
}

// The user's own folder comes before the shared ones, and the caller stops at the first entry it
// can read, so this order lets a user's entry override a system one.
std::vector<std::string> applicationDirs(const EditorEnvironment& env) {
    std::vector<std::string> dirs;
    std::string home = env.variable("XDG_DATA_HOME");
    if (home.empty() && !env.variable("HOME").empty()) home = env.variable("HOME") + "/.local/share";
    if (!home.empty()) dirs.push_back(home);
    std::string shared = env.variable("XDG_DATA_DIRS");
    if (shared.empty()) shared = "/usr/local/share:/usr/share";
    for (const auto& d : splitList(shared, ':'))
        if (!d.empty()) dirs.push_back(d);
    for (auto& d : dirs) {
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        d += "/applications/";
    }
    return dirs;
}

std::optional<LaunchCommand> defaultEditorCommand(const EditorEnvironment& env,
                                                  const std::optional<std::string>& path) {
    const std::string id = trimmed(env.defaultTextEditorId());
    // The id is appended to each folder as a file name; a "/" in it could lead out of the
    // applications folders.
    if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
    for (const auto& dir : applicationDirs(env)) {
        const auto text = env.readFile(dir + id);
        if (!text) continue;
        // The first entry found for an id hides those later in the search order.
        const auto entry = readDesktopEntry(*text);
        if (!entry || entry->exec.empty()) return std::nullopt;
        // A field code in the program's place would let the file's name choose what runs.
        if (holdsFieldCode(entry->exec.front())) return std::nullopt;
        const auto args = expandFieldCodes(entry->exec, path);
        if (args.empty()) return std::nullopt;
        const auto program = findProgram(args.front(), env);
        if (!program) return std::nullopt;
        if (!entry->terminal) return LaunchCommand{*program, {args.begin() + 1, args.end()}};
        // Started detached, a terminal program has no terminal and its input is /dev/null:
        // it shows nothing. Debian's x-terminal-emulator alternative gives it one.
        const auto terminal = findProgram("x-terminal-emulator", env);
        if (!terminal) return std::nullopt;
        // The terminal becomes the program and the editor its argument: an entry "vim %f" with
        // /tmp/a.txt runs the terminal with -e, vim's full path, /tmp/a.txt.
        LaunchCommand command{*terminal, {"-e", *program}};
        command.arguments.insert(command.arguments.end(), args.begin() + 1, args.end());
        return command;
    }
    return std::nullopt;
}

}  // namespace

const std::vector<std::string>& fallbackEditors() {
    static const std::vector<std::string> editors{"gnome-text-editor", "gedit", "kate",
                                                  "kwrite", "mousepad", "xed", "pluma",
                                                  "featherpad", "leafpad", "geany"};
    return editors;
}

std::optional<std::vector<std::string>> desktopEntryExec(const std::string& desktopText) {
    auto entry = readDesktopEntry(desktopText);
    if (!entry) return std::nullopt;
    return std::move(entry->exec);
}

std::optional<DesktopEntry> readDesktopEntry(const std::string& desktopText) {
    bool inEntry = false;
    std::optional<std::string> exec;
    bool hidden = false;
    bool terminal = false;
    std::istringstream in(desktopText);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string t = trimmed(line);
        if (t.empty() || t.front() == '#') continue;
        if (t.front() == '[') {
            // Any other group header switches reading off again, so an Exec= belonging to a
            // desktop action is not mistaken for the main one.
            inEntry = t == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        // Only the first "=" separates, so a value such as "env A=1 prog" stays whole.
        const auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trimmed(t.substr(0, eq));
        const std::string value = trimmed(t.substr(eq + 1));
        // The first Exec= wins, whereas a repeated Hidden= or Terminal= takes its last value.
        if (key == "Exec" && !exec) exec = unescapeValue(value);
        if (key == "Hidden") hidden = value == "true";
        if (key == "Terminal") terminal = value == "true";
    }
    if (!exec || hidden) return std::nullopt;
    // Unescaping has to come before splitting: four backslashes in the file are two after the
    // first step, and one inside a quoted argument after the second.
    return DesktopEntry{splitExecLine(*exec), terminal};
}

std::vector<std::string> splitExecLine(const std::string& exec) {
    std::vector<std::string> args;
    std::string current;
    // Tells an empty quoted argument from a mere gap: a "" b gives three arguments, while extra
    // blanks between a and b add none. A quote may also open in mid-argument, so --title="a b"
    // stays one argument.
    bool inArg = false;
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size()) {
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == ' ' || c == '\t') {
            if (inArg) args.push_back(current);
            current.clear();
            inArg = false;
        } else if (c == '"') {
            quoted = true;
            inArg = true;
        } else {
            current += c;
            inArg = true;
        }
    }
    // The last argument has no blank after it to end it; an unclosed quote also ends here and
    // keeps its text.
    if (inArg) args.push_back(current);
    return args;
}

std::vector<std::string> expandFieldCodes(const std::vector<std::string>& exec,
                                          const std::optional<std::string>& path) {
    std::vector<std::string> out;
    // Holds across all arguments, so the path goes in once even if the entry has several file
    // codes. With /tmp/a, {"gedit", "%f"} becomes {"gedit", "/tmp/a"}, and {"sh", "-c", "gedit
    // %f"} becomes {"sh", "-c", "gedit ", "/tmp/a"}.
    bool pathPlaced = false;
    for (const auto& arg : exec) {
        std::string expanded;
        bool hadFieldCode = false;
        bool placedHere = false;
        // Blanks inside one argument come only from quoting, as in sh -c "gedit %f": the
        // path is never spliced into such a command line, it goes last as its own argument.
        const bool commandLine = arg.find_first_of(" \t") != std::string::npos;
        for (std::size_t i = 0; i < arg.size(); ++i) {
            // A lone "%" at the end has no code letter after it and is kept as text.
            if (arg[i] != '%' || i + 1 == arg.size()) {
                expanded += arg[i];
                continue;
            }
            const char code = arg[++i];
            if (code == '%') {
                expanded += '%';
                continue;
            }
            hadFieldCode = true;
            if (isFileFieldCode(code) && path && !pathPlaced && !commandLine) {
                expanded += *path;
                pathPlaced = placedHere = true;
            }
        }
        // An argument that was nothing but dropped field codes goes away entirely; one that
        // took the path stays, even an empty path.
        if (hadFieldCode && expanded.empty() && !placedHere) continue;
        out.push_back(expanded);
    }
    // With no arguments left, adding the path would put it in the program's place.
    if (path && !pathPlaced && !out.empty()) out.push_back(*path);
    return out;
}

std::optional<std::string> findProgram(const std::string& name, const EditorEnvironment& env) {
    if (name.empty()) return std::nullopt;
    // A name holding a "/" is checked as it stands and never looked up in the search path.
    if (name.find('/') != std::string::npos) {
        if (env.isExecutableFile(name)) return name;
        return std::nullopt;
    }
    std::string searchPath = env.variable("PATH");
    if (searchPath.empty()) searchPath = "/usr/local/bin:/usr/bin:/bin";
    for (auto dir : splitList(searchPath, ':')) {
        // Empty and relative entries depend on the current folder: never search them.
        if (dir.empty() || dir.front() != '/') continue;
        if (dir.back() != '/') dir += '/';
        if (env.isExecutableFile(dir + name)) return dir + name;
    }
    return std::nullopt;
}

std::vector<LaunchCommand> editorCommands(const EditorEnvironment& env,
                                          const std::optional<std::string>& rawPath) {
    // An argument starting with "-" would be read as an option; the dialogs give full
    // paths, so this only guards against a relative name.
    std::optional<std::string> path = rawPath;
    // A file called "-notes.txt" is passed as "./-notes.txt", which names the same file.
    if (path && !path->empty() && path->front() == '-') path = "./" + *path;

    std::vector<LaunchCommand> commands;
    if (auto preferred = defaultEditorCommand(env, path)) commands.push_back(*preferred);
    for (const auto& editor : fallbackEditors()) {
        const auto program = findProgram(editor, env);
        if (!program) continue;
        // Compares resolved paths, so a default already listed as /usr/bin/gedit is not tried
        // again when the fallback "gedit" resolves to the same file.
        const bool listed = std::any_of(commands.begin(), commands.end(),
                                        [&](const LaunchCommand& c) { return c.program == *program; });
        if (listed) continue;
        LaunchCommand command{*program, {}};
        if (path) command.arguments.push_back(*path);
        commands.push_back(command);
    }
    if (path) {
        if (const auto opener = findProgram("xdg-open", env))
            commands.push_back(LaunchCommand{*opener, {*path}});
    }
    return commands;
}

}  // namespace quorlan
