#include "ui/qt/QtEditorLauncher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QThread>

#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

// A stand-in editor on a PATH of its own that records its arguments, each in brackets.
struct FakeEditorOnPath {
    test::TempDir dir;
    EditorEnvironment env = systemEditorEnvironment();

    FakeEditorOnPath() {
        std::filesystem::create_directory(dir.file("bin"));
        const std::string script = dir.file("bin") + "/mousepad";
        // The script writes to args.tmp and renames it when done, so whoever sees args appear
        // reads it whole and never half written.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \""
                              << dir.file("args.tmp") << "\"\nmv \"" << dir.file("args.tmp") << "\" \""
                              << dir.file("args") << "\"\n";
        ::chmod(script.c_str(), 0755);
        const std::string bin = dir.file("bin");
        // Variables other than PATH read as empty, so the settings of the machine running the test
        // cannot choose another editor.
        env.variable = [bin](const std::string& name) {
            return name == "PATH" ? bin : std::string();
        };
        env.defaultTextEditorId = [] { return std::string(); };
    }
    // What the editor was started with; nothing when it did not run within 5 s.
    std::optional<std::string> recordedArguments() {
        QElapsedTimer clock;
        clock.start();
        while (!std::filesystem::exists(dir.file("args")) && clock.elapsed() < 5000) QThread::msleep(10);
        // Checked again because the wait above also ends on the time limit.
        if (!std::filesystem::exists(dir.file("args"))) return std::nullopt;
        return dir.read("args");
    }
};

TEST(QtEditorLauncher, HandsThePathOverAsOneArgumentWithoutAShell) {
    FakeEditorOnPath fake;
    // A shell would split this at the spaces and run the touch command, leaving a file named
    // pwned; passed directly, it stays one argument.
    const std::string path =
        fake.dir.folder() + "my logs/it's \"q\"; $(touch " + fake.dir.file("pwned") + ") `id` & x.log";
    QtEditorLauncher launcher(fake.env);

    EXPECT_EQ(launcher.startEditor(path), "");

    EXPECT_EQ(fake.recordedArguments(), std::optional<std::string>("[" + path + "]"));
    EXPECT_FALSE(std::filesystem::exists(fake.dir.file("pwned")));
}

TEST(QtEditorLauncher, StartsWithoutAFileForANewDocument) {
    FakeEditorOnPath fake;
    QtEditorLauncher launcher(fake.env);
    EXPECT_EQ(launcher.startEditor(), "");
    // With no arguments the script still creates args, but empty; that differs from nullopt, which
    // would mean it did not run.
    EXPECT_EQ(fake.recordedArguments(), std::optional<std::string>(""));
}

TEST(QtEditorLauncher, SaysSoWhenNoEditorCanBeFound) {
    test::TempDir empty;
    EditorEnvironment env = systemEditorEnvironment();
    // PATH names a folder without any programs.
    env.variable = [&](const std::string& name) { return name == "PATH" ? empty.folder() : std::string(); };
    env.defaultTextEditorId = [] { return std::string(); };
    QtEditorLauncher launcher(env);

    const std::string error = launcher.startEditor("/tmp/a.log");
    EXPECT_NE(error.find("No text editor"), std::string::npos) << error;
}

}  // namespace
}  // namespace quorlan
