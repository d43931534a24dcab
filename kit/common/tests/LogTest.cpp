#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <string>

#include "LogCapture.h"
#include "common/FourCharCode.h"
#include "common/Log.h"

using namespace mnemix;

namespace {

std::string nameOf(const QLoggingCategory& category) {
    return category.categoryName();
}

}  // namespace

TEST(OSLog, KitCategoriesHaveFixedNames) {
    EXPECT_EQ(nameOf(OSLog::recorder()), "MnemixKit.Recorder");
    EXPECT_EQ(nameOf(OSLog::nativeMessagingHosts()), "MnemixKit.NativeMessagingHosts");
    EXPECT_EQ(nameOf(OSLog::windowRecording()), "MnemixKit.windowRecording");
    EXPECT_EQ(&OSLog::recorder(), &OSLog::recorder());
}

// The app's categories are made once per process, so each case runs in a
// fresh child; it exits 0 when the names are as expected.
class OSLogSubsystem : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(OSLogSubsystem, WithoutAnIdentifierTheSubsystemIsBundleIdentifierIsNil) {
    EXPECT_EXIT(
        {
            testsupport::LogCapture capture;
            qCInfo(OSLog::lifecycle, "started");
            bool ok = OSLog::TNsubsystem() == "bundleIdentifierIsNil";
            int seen = 0;
            for (auto& r : capture.records())
                if (r.message == "started") {
                    ++seen;
                    ok = ok && r.category == "bundleIdentifierIsNil.Lifecycle" && r.type == QtInfoMsg;
                }
            std::_Exit(ok && seen == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(OSLogSubsystem, ValueSetBeforeFirstUseNamesTheAppCategoriesAndLaterValuesDoNot) {
    EXPECT_EXIT(
        {
            OSLog::setTNsubsystem("ai.t52.meta");
            bool ok = nameOf(OSLog::lifecycle()) == "ai.t52.meta.Lifecycle" &&
                      nameOf(OSLog::focusData()) == "ai.t52.meta.FocusData";
            OSLog::setTNsubsystem("changed");
            ok = ok && nameOf(OSLog::lifecycle()) == "ai.t52.meta.Lifecycle" &&
                 nameOf(OSLog::browserCommunication()) == "changed.BrowserHandler";
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(OSLogSubsystem, DefaultsToTheBundleIdFromTheOrganizationDomain) {
    EXPECT_EXIT(
        {
            QCoreApplication::setOrganizationDomain("t52.ai");
            QCoreApplication::setApplicationName("meta");
            std::_Exit(nameOf(OSLog::focusData()) == "ai.t52.meta.FocusData" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(FourCharCode, RendersBytesUpToTheFirstZero) {
    struct Case {
        std::uint32_t value;
        std::string text;
    } cases[] = {
        {0x61766331, "avc1"},       // 'avc1'
        {0x68766331, "hvc1"},       // 'hvc1'
        {0x68760000, "hv"},         // last two bytes zero
        {0x61006263, "a"},          // a zero byte ends the text early
        {0, ""},                    //
        {0x20202020, "    "},       //
        {0xC1616263, "\uFFFDabc"},  // not 7-bit: the replacement character
        {0x616263FF, "abc\uFFFD"},  //
    };
    for (auto& c : cases) EXPECT_EQ(fourCharCodeString(c.value), c.text) << std::hex << c.value;
}
