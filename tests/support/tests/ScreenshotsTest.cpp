#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <cstdlib>
#include <optional>
#include <string>

#include "Screenshots.h"

namespace {

// The rig always names the folder; a program started by hand does not, and
// its pictures must land in its build folder, not in the source tree.
class WithoutScreenshotFolderVariable : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* set = std::getenv("PILVAR_SCREENSHOTS")) saved_ = set;
        ::unsetenv("PILVAR_SCREENSHOTS");
    }
    void TearDown() override {
        if (saved_) ::setenv("PILVAR_SCREENSHOTS", saved_->c_str(), 1);
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(WithoutScreenshotFolderVariable, ShotsGoToTheBuildFolderOfTheProgram) {
    const QString build = testsupport::buildFolderOfThisProgram();
    ASSERT_TRUE(QFile::exists(build + "/CMakeCache.txt")) << build.toStdString();
    EXPECT_EQ(testsupport::screenshotFolder(), build + "/screenshots");

    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    const std::string saved = testsupport::saveScreenshot(image, "ScreenshotsTest/default-folder");
    EXPECT_EQ(saved, (build + "/screenshots/ScreenshotsTest/default-folder.png").toStdString());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(saved)));
    QDir(build + "/screenshots/ScreenshotsTest").removeRecursively();
}

}  // namespace
