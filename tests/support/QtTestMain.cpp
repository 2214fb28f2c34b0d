#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace {

// The window remembers its layout in the XDG config folder. Each test starts from none:
// the folder is this process's own and emptied before every test, so no test sees what
// another left, nor the user's own file.
class FreshConfigFolder : public ::testing::EmptyTestEventListener {
public:
    explicit FreshConfigFolder(std::string folder) : folder_(std::move(folder)) {}
    void OnTestStart(const ::testing::TestInfo&) override {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder_, ec)) std::filesystem::remove_all(e.path(), ec);
    }

private:
    std::string folder_;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const quorlan::test::TempDir config;
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.folder()));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshConfigFolder(config.folder()));
    return RUN_ALL_TESTS();
}
