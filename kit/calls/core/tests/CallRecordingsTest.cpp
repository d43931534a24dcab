#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "calls/core/CallRecordings.h"

using namespace mnemix;
namespace fs = std::filesystem;

TEST(CallRecordings, TheBaseEndsInExactlyOneCallMonitorFolder) {
    struct Case {
        const char* base;
        const char* expected;
    } cases[] = {
        {"/r/Extras", "/r/Extras/CallMonitor"},
        {"/r/Extras/CallMonitor", "/r/Extras/CallMonitor"},
        {"/r/Extras/CallMonitor/", "/r/Extras/CallMonitor/"},
        {"/r/Extras/callmonitor", "/r/Extras/callmonitor/CallMonitor"},
        {"/r/Extras/CallMonitors", "/r/Extras/CallMonitors/CallMonitor"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CallRecordings(c.base).folder(1), fs::path(c.expected) / "call-1") << c.base;
}

TEST(CallRecordings, CallFoldersCarryTheIdInPlainDecimal) {
    const CallRecordings recordings("/r/Extras");
    EXPECT_EQ(recordings.folder(42), fs::path("/r/Extras/CallMonitor/call-42"));
    EXPECT_EQ(recordings.folder(-7), fs::path("/r/Extras/CallMonitor/call--7"));
    EXPECT_EQ(recordings.folder(1700000000), fs::path("/r/Extras/CallMonitor/call-1700000000"));
}

TEST(CallRecordings, AudioIsTheFirstExistingNameAndRemovalTakesTheFolder) {
    QTemporaryDir tmp;
    const CallRecordings recordings(tmp.path().toStdString());
    auto touch = [&](std::int64_t id, const char* name) {
        fs::create_directories(recordings.folder(id));
        std::ofstream(recordings.folder(id) / name) << "x";
    };
    touch(1, "audio.caf");
    touch(1, "audio.m4a");
    touch(2, "audio-mic.caf");
    fs::create_directories(recordings.folder(3));

    EXPECT_EQ(recordings.getAudioPath(1), recordings.folder(1) / "audio.m4a");
    EXPECT_EQ(recordings.getAudioPath(2), recordings.folder(2) / "audio-mic.caf");
    EXPECT_EQ(recordings.getAudioPath(3), std::nullopt);
    EXPECT_EQ(recordings.getAudioPath(4), std::nullopt);
    EXPECT_EQ(recordings.getAudioPath(std::nullopt), std::nullopt);

    recordings.remove(1);
    EXPECT_FALSE(fs::exists(recordings.folder(1)));
    EXPECT_NO_THROW(recordings.remove(99));
    EXPECT_TRUE(fs::exists(recordings.folder(2)));
}
