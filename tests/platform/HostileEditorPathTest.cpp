#include <gtest/gtest.h>

#include "platform/EditorDiscovery.h"

namespace quorlan {
namespace {

// The desktop's default names an Exec line with a field code inside quotes, the way many
// entries do; every file name must arrive as the one argument it is, with nothing in it
// read as a field code, an escape or a separator.
TEST(HostileEditorPath, FieldCodesEscapesAndLineBreaksInThePathAreNotInterpreted) {
    EditorEnvironment env;
    env.variable = [](const std::string& n) { return n == "PATH" ? std::string("/usr/bin") : std::string(); };
    env.readFile = [](const std::string& p) -> std::optional<std::string> {
        if (p != "/usr/local/share/applications/ed.desktop") return std::nullopt;
        return std::string("[Desktop Entry]\nExec=ed --new-window \"%F\"\n");
    };
    env.isExecutableFile = [](const std::string& p) { return p == "/usr/bin/ed" || p == "/usr/bin/leafpad"; };
    env.defaultTextEditorId = [] { return std::string("ed.desktop"); };

    const std::string paths[] = {
        "/logs/100%U done %f.log", "/logs/%%.log", "/logs/two\nlines.log", "/logs/tab\there.log",
        "/logs/back\\slash \\s.log", "/logs/\"quoted\" 'both'.log", "/logs/caf\xe9 \xff.log", "/logs/ ",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::vector<LaunchCommand> commands = editorCommands(env, path);
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_EQ(commands[0], (LaunchCommand{"/usr/bin/ed", {"--new-window", path}}));
        EXPECT_EQ(commands[1], (LaunchCommand{"/usr/bin/leafpad", {path}}));
    }
}

}  // namespace
}  // namespace quorlan
