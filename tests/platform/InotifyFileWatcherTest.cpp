/*
 * Runs the inotify watcher on real files and counts its callbacks, which a real poll loop
 * delivers. RealWatch creates sites.dat before watching it; told and silentAfter then make one
 * change and turn the loop to see whether a call follows. The saves in the table each start from a
 * new RealWatch, and the remaining tests cover silence, a symbolic link and a folder that does not
 * exist.
 */
#include "platform/InotifyFileWatcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "platform/PollEventLoop.h"
#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using namespace std::chrono_literals;

// The watcher on real files in a folder of the test's own, woken by a real poll loop.
struct RealWatch {
    // Members are destroyed bottom up: the watch goes first, then the watcher, then the loop it
    // was given, and the folder last.
    test::TempDir dir;
    PollEventLoop loop;
    InotifyFileWatcher watcher{loop};
    std::string path = dir.file("sites.dat");
    int calls = 0;
    std::unique_ptr<FileWatch> watch;

    RealWatch() {
        dir.write("sites.dat", "10.0.0.1\tLeeds\n");
        // The callback holds `this`, so a RealWatch must stay where it was made.
        FileWatchStart started = watcher.watch(path, [this] { ++calls; });
        EXPECT_EQ(started.error, "");
        watch = std::move(started.watch);
    }
    // Whether `step` is told within a generous bound; what it caused is drained afterwards,
    // so that the next step counts on its own.
    bool told(const std::function<void()>& step) {
        calls = 0;
        step();
        // Returns at the first call, so the 5 s are spent in full only when nothing comes.
        const bool seen = loop.runUntil([this] { return calls > 0; }, 5s);
        loop.runFor(50ms);
        calls = 0;
        return seen;
    }
    bool silentAfter(const std::function<void()>& step) {
        calls = 0;
        step();
        // Silence can only be shown by waiting, so this always takes the whole 300 ms; a call
        // arriving later would go unnoticed.
        loop.runFor(300ms);
        return calls == 0;
    }

    // An editor's save: a new file written beside the old one and renamed over it.
    void renameOver(const std::string& bytes) {
        dir.write(".sites.dat.swp", bytes);
        // From here the path names a different inode, so a watch tied to the old one would miss
        // the next save.
        ASSERT_EQ(std::rename(dir.file(".sites.dat.swp").c_str(), path.c_str()), 0);
    }
    void writeInPlace(const std::string& bytes) {
        // Without O_CREAT the file must already exist, and it keeps its inode.
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
};

TEST(InotifyFileWatcher, SeesEverySaveOfTheFileByItsName) {
    struct Case {
        const char* name;
        std::vector<std::function<void(RealWatch&)>> steps;  // each one must be told
    };
    const std::vector<Case> cases = {
        {"an atomic rename, and the watch goes on after it",
         {[](RealWatch& w) { w.renameOver("10.0.0.2\tYork\n"); },
          [](RealWatch& w) { w.writeInPlace("10.0.0.3\tHull\n"); },
          [](RealWatch& w) { w.renameOver("10.0.0.4\tBath\n"); }}},
        {"an in-place write", {[](RealWatch& w) { w.writeInPlace("10.0.0.2\tYork\n"); }}},
        {"a delete, then the file made again",
         {[](RealWatch& w) { ASSERT_EQ(std::remove(w.path.c_str()), 0); },
          [](RealWatch& w) { w.dir.write("sites.dat", "10.0.0.2\tYork\n"); },
          [](RealWatch& w) { w.writeInPlace("10.0.0.3\tHull\n"); }}},
        {"the file renamed away, then back",
         {[](RealWatch& w) { ASSERT_EQ(std::rename(w.path.c_str(), w.dir.file("old.dat").c_str()), 0); },
          [](RealWatch& w) { ASSERT_EQ(std::rename(w.dir.file("old.dat").c_str(), w.path.c_str()), 0); }}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RealWatch w;
        ASSERT_NE(w.watch, nullptr);
        // An ASSERT that fails inside a step leaves only that step; the remaining steps still run.
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_TRUE(w.told([&] { c.steps[i](w); })) << "step " << i + 1 << " was not told";
    }
}

TEST(InotifyFileWatcher, OtherFilesOfTheFolderAndAWatchGoneAreSilent) {
    RealWatch w;
    EXPECT_TRUE(w.silentAfter([&] { w.dir.write("other.dat", "10.0.0.9\tElsewhere\n"); }));
    // This name begins with the watched one, so matching by prefix would fail here.
    EXPECT_TRUE(w.silentAfter([&] { w.dir.write("sites.dat.bak", "x"); }));
    // The watcher and loop live on; only the watch is gone when the file itself is written.
    w.watch.reset();
    EXPECT_TRUE(w.silentAfter([&] { w.writeInPlace("10.0.0.2\tYork\n"); }));
}

TEST(InotifyFileWatcher, AnEditOfWhereALinkLeadsIsTold) {
    RealWatch w;
    test::TempDir elsewhere;
    elsewhere.write("real.dat", "10.0.0.1\tLeeds\n");
    const std::string link = w.dir.file("linked.dat");
    std::filesystem::create_symlink(elsewhere.file("real.dat"), link);
    int calls = 0;
    FileWatchStart started = w.watcher.watch(link, [&] { ++calls; });
    ASSERT_NE(started.watch, nullptr);
    // The edit happens in the other folder and leaves the link itself untouched.
    elsewhere.write("real.dat", "10.0.0.2\tYork\n");
    EXPECT_TRUE(w.loop.runUntil([&] { return calls > 0; }, 5s));
}

TEST(InotifyFileWatcher, AFolderThatIsNotThereIsSaid) {
    PollEventLoop loop;
    InotifyFileWatcher watcher{loop};
    const FileWatchStart started = watcher.watch("/nonexistent-quorlan-folder/sites.dat", [] {});
    EXPECT_EQ(started.watch, nullptr);
    EXPECT_EQ(started.error,
              "/nonexistent-quorlan-folder/sites.dat: changes cannot be followed "
              "(/nonexistent-quorlan-folder: No such file or directory)");
}

}  // namespace
}  // namespace quorlan
