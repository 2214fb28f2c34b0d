/*
 * Checks how the command that opens a file in a text editor is chosen and built, on a desktop made
 * only of data. The first tests take the parts alone: splitting an Exec line, expanding its field
 * codes, and finding that line in a desktop entry. The later ones hand editorCommands the
 * environment of a FakeDesktop and compare the ordered candidates, each a program with its
 * argument list. The environment reads the struct's members at call time, so a test fills them
 * first and may change them between two calls.
 */
#include "platform/EditorDiscovery.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace quorlan {
namespace {

using Args = std::vector<std::string>;

// A desktop made of plain data: variables, files and executables.
struct FakeDesktop {
    // HOME leads to /home/u/.local/share for the user's own entries while XDG_DATA_HOME is unset;
    // PATH lists the folders where bare program names are looked up.
    std::map<std::string, std::string> variables{{"HOME", "/home/u"}, {"PATH", "/usr/bin:/bin"}};
    std::map<std::string, std::string> files;
    // Full paths. A program counts as installed exactly when its path is in this set.
    std::set<std::string> executables;
    std::string defaultId;

    // Each lambda captures this and copies no data, so the result must not outlive the
    // FakeDesktop, nor be used after it has moved.
    EditorEnvironment environment() const {
        EditorEnvironment env;
        // An unset variable reads as an empty string, so the code under test cannot tell the two
        // apart.
        env.variable = [this](const std::string& n) {
            auto it = variables.find(n);
            return it == variables.end() ? std::string() : it->second;
        };
        env.readFile = [this](const std::string& p) -> std::optional<std::string> {
            auto it = files.find(p);
            if (it == files.end()) return std::nullopt;
            return it->second;
        };
        env.isExecutableFile = [this](const std::string& p) { return executables.count(p) > 0; };
        env.defaultTextEditorId = [this] { return defaultId; };
        return env;
    }
};

// Holds characters that a shell would act on. Finding it unchanged as one argument shows that
// nothing was split, quoted or unescaped on the way.
const std::string OddPath = "/home/u/my sites/it's \"q\"; $(rm -rf ~) `id` & x.dat";

TEST(EditorDiscovery, SplitsExecLinesWithTheirQuoting) {
    struct Case {
        const char* exec;
        Args args;
    };
    // Runs of blanks separate arguments without making empty ones, while a pair of quotes with
    // nothing inside does make one. Within double quotes a backslash before a quote, dollar sign,
    // backslash or backquote is dropped and the character kept, so \$HOME ends up as the plain
    // text $HOME.
    const Case cases[] = {
        {"gedit %U", {"gedit", "%U"}},
        {"  kate   -b  %U ", {"kate", "-b", "%U"}},
        {R"("/opt/My Editor/bin/ed" --new %f)", {"/opt/My Editor/bin/ed", "--new", "%f"}},
        {R"(sh -c "echo \"hi\" \$HOME \\ \`x\`")", {"sh", "-c", R"(echo "hi" $HOME \ `x`)"}},
        {R"(ed "")", {"ed", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exec);
        EXPECT_EQ(splitExecLine(c.exec), c.args);
    }
}

TEST(EditorDiscovery, ExpandsFieldCodesWithThePathAsOneArgument) {
    struct Case {
        const char* name;
        Args exec;
        std::optional<std::string> path;
        Args expected;
    };
    // A code that is a whole argument disappears with it, so %i leaves no empty string behind.
    // --file=%f takes the path in place, but "gedit %f" is text for sh to run: the code is cut
    // out, leaving "gedit " with its blank, and the path follows as an argument of its own, which
    // sh -c takes as $0 and does not execute.
    const Case cases[] = {
        {"file code takes the path", {"gedit", "%U"}, OddPath, {"gedit", OddPath}},
        {"no file: codes go", {"gedit", "%U"}, std::nullopt, {"gedit"}},
        {"other codes go, %% stays", {"ed", "%i", "--title=100%%", "%c", "%F"}, "/a b",
         {"ed", "--title=100%", "/a b"}},
        {"only the first file code is used", {"ed", "%f", "%u"}, "/x", {"ed", "/x"}},
        {"an empty path is still an argument", {"gedit", "%U"}, "", {"gedit", ""}},
        {"no file code: the path goes last", {"ed", "--new-window"}, "/x", {"ed", "--new-window", "/x"}},
        {"a code inside an argument", {"ed", "--file=%f"}, "/x", {"ed", "--file=/x"}},
        // A quoted command line for a shell must never have a path spliced into it.
        {"a code inside a command line", {"sh", "-c", "gedit %f"}, "/a;touch x",
         {"sh", "-c", "gedit ", "/a;touch x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expandFieldCodes(c.exec, c.path), c.expected);
    }
}

TEST(EditorDiscovery, ReadsExecOfTheDesktopEntryGroupOnly) {
    // The value is decoded twice: \s first becomes a blank, and the splitting then takes that
    // blank as a separator, so --new\sdoc yields --new and doc. Field codes stay in for
    // expandFieldCodes.
    const std::string entry =
        "[Desktop Entry]\r\nName=Text Editor\r\nExec[de]=wrong\r\nExec=\"/opt/te/bin/te\" --new\\sdoc %U\r\n"
        "[Desktop Action new-window]\r\nExec=te --new-window\r\n";
    EXPECT_EQ(desktopEntryExec(entry), (Args{"/opt/te/bin/te", "--new", "doc", "%U"}));
    EXPECT_EQ(desktopEntryExec("[Desktop Entry]\nName=x\n"), std::nullopt);
    // Hidden=true makes an entry count as deleted, so its Exec is not returned although it is
    // there.
    EXPECT_EQ(desktopEntryExec("[Desktop Entry]\nExec=te\nHidden=true\n"), std::nullopt);
}

TEST(EditorDiscovery, TheDesktopDefaultComesFirstThenFallbacksThenXdgOpen) {
    FakeDesktop d;
    // The line feed must be dropped before the id becomes part of a file name, or the entry stored
    // below would not be found.
    d.defaultId = "org.gnome.TextEditor.desktop\n";
    d.files["/usr/share/applications/org.gnome.TextEditor.desktop"] =
        "[Desktop Entry]\nExec=gnome-text-editor %U\n";
    // The fallbacks follow an order of names, not of folders: kate comes before mousepad although
    // /bin stands after /usr/bin in PATH.
    d.executables = {"/usr/bin/gnome-text-editor", "/usr/bin/mousepad", "/bin/kate",
                     "/usr/bin/xdg-open"};

    EXPECT_EQ(editorCommands(d.environment(), OddPath),
              (std::vector<LaunchCommand>{{"/usr/bin/gnome-text-editor", {OddPath}},
                                          {"/bin/kate", {OddPath}},
                                          {"/usr/bin/mousepad", {OddPath}},
                                          {"/usr/bin/xdg-open", {OddPath}}}));
    // Without a file xdg-open drops out, as it has nothing to open, and %U leaves no argument
    // behind.
    EXPECT_EQ(editorCommands(d.environment(), std::nullopt),
              (std::vector<LaunchCommand>{{"/usr/bin/gnome-text-editor", {}},
                                          {"/bin/kate", {}},
                                          {"/usr/bin/mousepad", {}}}));
}

TEST(EditorDiscovery, TheUsersOwnEntryHidesTheSystemOne) {
    FakeDesktop d;
    d.defaultId = "editor.desktop";
    // The slash at the end must not be doubled when the path is joined, because the fake finds a
    // file only by its exact string.
    d.variables["XDG_DATA_DIRS"] = "/opt/share/:/usr/share";
    d.files["/home/u/.local/share/applications/editor.desktop"] = "[Desktop Entry]\nExec=/opt/mine/ed -w\n";
    d.files["/opt/share/applications/editor.desktop"] = "[Desktop Entry]\nExec=gedit %U\n";
    d.executables = {"/opt/mine/ed", "/usr/bin/gedit"};

    const auto commands = editorCommands(d.environment(), "/f.dat");
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), (LaunchCommand{"/opt/mine/ed", {"-w", "/f.dat"}}));

    // This variable replaces the folder under HOME and does not add to it. Nothing is stored under
    // /elsewhere, so the search goes on to /opt/share and finds gedit.
    d.variables["XDG_DATA_HOME"] = "/elsewhere";
    EXPECT_EQ(editorCommands(d.environment(), "/f.dat").front(),
              (LaunchCommand{"/usr/bin/gedit", {"/f.dat"}}));
}

TEST(EditorDiscovery, FallsBackWhenTheDefaultCannotBeUsed) {
    struct Case {
        const char* name;
        std::string id;
        std::string entry;
    };
    const Case cases[] = {
        {"no default", "", ""},
        {"no such entry", "missing.desktop", ""},
        {"program not installed", "gone.desktop", "[Desktop Entry]\nExec=gone %f\n"},
        {"an id with a folder", "../../etc/x.desktop", "[Desktop Entry]\nExec=gedit\n"},
        {"a field code for the program", "self.desktop", "[Desktop Entry]\nExec=%f --new\n"},
        {"a quoted field code for the program", "self.desktop", "[Desktop Entry]\nExec=\"%U\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop d;
        d.defaultId = c.id;
        if (!c.entry.empty()) d.files["/usr/share/applications/" + c.id] = c.entry;
        // The file itself is executable too: its name must never choose what runs.
        d.executables = {"/usr/bin/leafpad", "/f.dat"};
        // The whole list is compared, so an unusable default may leave neither an empty command
        // nor a second candidate.
        EXPECT_EQ(editorCommands(d.environment(), "/f.dat"),
                  (std::vector<LaunchCommand>{{"/usr/bin/leafpad", {"/f.dat"}}}));
    }
}

// A default editor that needs a terminal (vim.desktop) runs in one, or is passed over
// for the next candidate; an entry without Terminal=true runs as it is.
TEST(EditorDiscovery, ATerminalEditorRunsInATerminalOrIsSkipped) {
    const struct {
        const char* name;
        std::string entry;
        bool terminalInstalled;
        LaunchCommand first;
    } cases[] = {
        {"Terminal=true with a terminal", "[Desktop Entry]\nExec=vim %F\nTerminal=true\n", true,
         {"/usr/bin/x-terminal-emulator", {"-e", "/usr/bin/vim", OddPath}}},
        {"Terminal=true without one", "[Desktop Entry]\nExec=vim %F\nTerminal=true\n", false,
         {"/usr/bin/geany", {OddPath}}},
        {"Terminal=false", "[Desktop Entry]\nExec=vim %F\nTerminal=false\n", true, {"/usr/bin/vim", {OddPath}}},
        {"no Terminal key", "[Desktop Entry]\nExec=vim %F\n", true, {"/usr/bin/vim", {OddPath}}},
        {"Terminal of another group", "[Desktop Entry]\nExec=vim %F\n[Desktop Action x]\nTerminal=true\n",
         true, {"/usr/bin/vim", {OddPath}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop d;
        d.defaultId = "vim.desktop";
        d.files["/usr/share/applications/vim.desktop"] = c.entry;
        // vim is installed in every case, so when it is passed over the reason can only be the
        // missing terminal.
        d.executables = {"/usr/bin/vim", "/usr/bin/geany"};
        if (c.terminalInstalled) d.executables.insert("/usr/bin/x-terminal-emulator");
        const auto commands = editorCommands(d.environment(), OddPath);
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.front(), c.first);
        // Without a terminal the list starts and ends with the same geany command; in the other
        // cases geany comes after the vim one.
        EXPECT_EQ(commands.back(), (LaunchCommand{"/usr/bin/geany", {OddPath}})) << "geany is a fallback";
    }
    FakeDesktop d;
    d.executables = {"/usr/bin/kwrite"};
    EXPECT_EQ(editorCommands(d.environment(), std::nullopt), (std::vector<LaunchCommand>{{"/usr/bin/kwrite", {}}}));
}

TEST(EditorDiscovery, NothingOnPathMeansNothingToStart) {
    FakeDesktop d;
    // The leading colon makes an empty element, which stands for the current folder, and
    // "relative" lies below that folder. Joining either with gedit would give a path in the set
    // below, so the lists stay empty only if both are passed over.
    d.variables["PATH"] = ":relative:/usr/bin";
    d.executables = {"gedit", "relative/gedit"};  // never searched: the current folder
    EXPECT_TRUE(editorCommands(d.environment(), "/f.dat").empty());
    EXPECT_TRUE(editorCommands(d.environment(), std::nullopt).empty());
}

TEST(EditorDiscovery, APathThatLooksLikeAnOptionIsMadeRelative) {
    FakeDesktop d;
    d.executables = {"/usr/bin/gedit"};
    // An editor would read -rf.dat as an option; with ./ in front it names the same file and no
    // longer starts with a dash.
    EXPECT_EQ(editorCommands(d.environment(), "-rf.dat").front().arguments, Args{"./-rf.dat"});
}

}  // namespace
}  // namespace quorlan
