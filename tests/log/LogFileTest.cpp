/*
 * Checks that saveLogFile replaces a file whole or leaves it as it was. The function returns an
 * empty string on success and otherwise a text that names the file and the reason. Each test works
 * in a TempDir of its own, whose listing also shows whether a temporary file was left behind.
 */
#include "log/LogFile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "tests/support/TempDir.h"

namespace quorlan {
namespace {

using test::TempDir;

TEST(LogFile, WritesExactlyTheBytesGivenAndReplacesAnOldFileWhole) {
    TempDir dir;
    // Longer than the new text, so bytes left over from the old file would show.
    dir.write("events.log", std::string(500, 'x'));
    const std::string text = "DOWN\t10.0.0.1\tMon Jan 05, 2026 10:00:00\tLeeds\r\n"
                             "Up\t10.0.0.1\tMon Jan 05, 2026 10:00:09\tLeeds\r\n";

    EXPECT_EQ(saveLogFile(dir.file("events.log"), text), "");

    EXPECT_EQ(dir.read("events.log"), text);
    EXPECT_EQ(dir.names(), std::set<std::string>{"events.log"});
}

TEST(LogFile, AnEmptyLogGivesAnEmptyFile) {
    TempDir dir;
    EXPECT_EQ(saveLogFile(dir.file("empty.log"), ""), "");
    EXPECT_EQ(std::filesystem::file_size(dir.file("empty.log")), 0u);
}

TEST(LogFile, AReplacedFileKeepsItsPermissions) {
    TempDir dir;
    dir.write("shared.log", "old");
    ::chmod(dir.file("shared.log").c_str(), 0640);

    ASSERT_EQ(saveLogFile(dir.file("shared.log"), "new"), "");

    struct stat st {};
    ASSERT_EQ(::stat(dir.file("shared.log").c_str(), &st), 0);
    // A replacement created afresh with default permissions would not normally have this mode.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(LogFile, SavingThroughALinkReplacesTheFileItNames) {
    TempDir dir;
    dir.write("real.log", "old");
    std::filesystem::create_symlink(dir.file("real.log"), dir.file("link.log"));

    ASSERT_EQ(saveLogFile(dir.file("link.log"), "new"), "");

    // The link itself must survive; replacing it by a regular file would leave real.log with the
    // old text.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.log")));
    EXPECT_EQ(dir.read("real.log"), "new");
}

TEST(LogFile, AnUncreatableFileIsReportedByNameAndReason) {
    TempDir dir;
    dir.write("plain", "not a folder");
    // A path that runs through a regular file fails with ENOTDIR for root as well.
    const std::string path = dir.file("plain") + "/events.log";

    const std::string error = saveLogFile(path, "line\r\n");

    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
}

TEST(LogFile, AFolderInThePlaceOfTheFileIsRefused) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("events.log"));
    EXPECT_NE(saveLogFile(dir.file("events.log"), "x"), "");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("events.log")));
}

// Root ignores permissions, so the write is made to fail with a file-size limit.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ ends the process; when it is ignored, a write past the limit fails
        // with EFBIG instead.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Just the soft limit is lowered, so the destructor may raise it again without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST(LogFile, AWriteThatFailsHalfwayLeavesTheOldFileAndNoTemporaryFile) {
    TempDir dir;
    dir.write("events.log", "the old log\r\n");
    std::string error;
    {
        // The limit holds for the whole process, so the block ends before the checks. Of 4096
        // bytes at most 64 can be written.
        FileSizeLimit limit(64);
        error = saveLogFile(dir.file("events.log"), std::string(4096, 'n'));
    }

    EXPECT_NE(error.find(dir.file("events.log")), std::string::npos) << error;
    EXPECT_EQ(dir.read("events.log"), "the old log\r\n");
    EXPECT_EQ(dir.names(), std::set<std::string>{"events.log"});
}

}  // namespace
}  // namespace quorlan
