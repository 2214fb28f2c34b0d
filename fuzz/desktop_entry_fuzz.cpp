// Reads arbitrary desktop entries, as other packages install them, and opens a file with
// the editor they name. Input: path NUL entry text; an input without a NUL is all entry
// text, opened with one of a few awkward paths. Checks that the file's path reaches every
// command as it is, inside one argument, whatever the entry and the path hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/EditorDiscovery.h"

namespace {

using quorlan::EditorEnvironment;
using quorlan::LaunchCommand;
using Args = std::vector<std::string>;

[[noreturn]] void fail(const char* what, const std::string& path) {
    std::fprintf(stderr, "desktop_entry_fuzz: %s (path '%s')\n", what, path.c_str());
    std::abort();
}

const std::string AwkwardPaths[] = {
    "/home/u/my sites/it's \"q\"; $(id) `id` & 100%.dat",
    "/logs/%f %F %u %U %i %c %k %%.log",
    "/a\\sb\\\\c\\\"d\\$e.dat",
    "/tab\there/line\nbreak/cr\r.dat",
    "-rf",
    " ",
    "",
    "\"",
    "%f",
};

// The entry's file as the desktop's default text editor, under /usr/share/applications;
// programs exist under /usr/bin and /opt only.
EditorEnvironment desktopWith(const std::string& entryText) {
    EditorEnvironment env;
    env.variable = [](const std::string&) { return std::string(); };
    env.readFile = [entryText](const std::string& p) -> std::optional<std::string> {
        if (p == "/usr/share/applications/ed.desktop") return entryText;
        return std::nullopt;
    };
    env.isExecutableFile = [](const std::string& p) {
        return p.rfind("/usr/bin/", 0) == 0 || p.rfind("/opt/", 0) == 0;
    };
    env.defaultTextEditorId = [] { return std::string("ed.desktop"); };
    return env;
}

// `a` is `b` with `pathB` replaced by `pathA` at one place in one argument, and nothing
// else differs: the path was put in whole, once, and nothing in it was read as syntax.
bool samePlacement(const Args& a, const Args& b, const std::string& pathA, const std::string& pathB) {
    if (a.size() != b.size()) return false;
    std::optional<std::size_t> differing;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (differing) return false;
        differing = i;
    }
    if (!differing) return false;
    const std::string& x = a[*differing];
    const std::string& y = b[*differing];
    if (x.size() < pathA.size() || y.size() < pathB.size()) return false;
    const std::size_t rest = y.size() - pathB.size();
    if (x.size() - pathA.size() != rest) return false;
    for (std::size_t pre = 0; pre <= rest; ++pre) {
        if (x.compare(0, pre, y, 0, pre) == 0 && x.compare(pre, pathA.size(), pathA) == 0 &&
            y.compare(pre, pathB.size(), pathB) == 0 &&
            x.compare(pre + pathA.size(), std::string::npos, y, pre + pathB.size()) == 0)
            return true;
    }
    return false;
}

// How an Exec= value writes one argument: quoted, with the quoting escapes, then with the
// escapes of any desktop-entry string value.
std::string execValueQuoting(const std::string& arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\r': value += "\\r"; break;
            case '\t': value += "\\t"; break;
            default: value += c; break;
        }
    }
    return value;
}

std::string asGiven(const std::string& path) { return !path.empty() && path.front() == '-' ? "./" + path : path; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string path = nul == std::string::npos ? AwkwardPaths[size % std::size(AwkwardPaths)] : input.substr(0, nul);
    const std::string text = nul == std::string::npos ? input : input.substr(nul + 1);
    const std::string other = asGiven(path) == "/q" ? "/r" : "/q";

    // A quoted path written into an entry comes back as that one argument.
    const std::string written = "[Desktop Entry]\nExec=ed " + execValueQuoting(path) + " --x\n";
    if (quorlan::desktopEntryExec(written) != Args{"ed", path, "--x"}) fail("a quoted argument did not read back", path);

    const std::optional<Args> exec = quorlan::desktopEntryExec(text);
    if (exec) {
        const Args withPath = quorlan::expandFieldCodes(*exec, path);
        const Args withOther = quorlan::expandFieldCodes(*exec, other);
        if (!withPath.empty() && !samePlacement(withPath, withOther, path, other))
            fail("the path was not put into one argument as it is", path);
    }

    const EditorEnvironment env = desktopWith(text);
    const std::vector<LaunchCommand> commands = quorlan::editorCommands(env, path);
    const std::vector<LaunchCommand> otherCommands = quorlan::editorCommands(env, other);
    if (commands.size() != otherCommands.size()) fail("the path changed which editors are tried", path);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].program != otherCommands[i].program) fail("the path changed the program started", path);
        if (!samePlacement(commands[i].arguments, otherCommands[i].arguments, asGiven(path), other))
            fail("a command does not hold the path as it is, in one argument", path);
    }
    if (commands.empty() || commands.back() != LaunchCommand{"/usr/bin/xdg-open", {asGiven(path)}})
        fail("xdg-open is not the last command, with the path alone", path);
    return 0;
}
