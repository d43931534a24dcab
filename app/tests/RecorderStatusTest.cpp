#include <QVariant>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorderlink/RecorderStatus.h"

using tavrinox::RecorderStatus;

TEST(RecorderStatus, StartsIdleAndTellsObserversBeforeAndAfterEachChange) {
    EXPECT_FALSE(RecorderStatus::shared().isScreenRecording());
    EXPECT_FALSE(RecorderStatus::shared().isAudioRecording());

    RecorderStatus status;
    std::vector<std::string> seen;
    QObject::connect(&status, &RecorderStatus::isAudioRecordingWillChange, [&](bool next) {
        seen.push_back("will " + std::to_string(next) + " was " + std::to_string(status.isAudioRecording()));
    });
    QObject::connect(&status, &RecorderStatus::isAudioRecordingChanged,
                     [&](bool now) { seen.push_back("did " + std::to_string(now)); });
    status.setIsAudioRecording(true);
    EXPECT_EQ(seen, (std::vector<std::string>{"will 1 was 0", "did 1"}));
    EXPECT_FALSE(status.isScreenRecording());

    // Both flags are reachable by name as well.
    ASSERT_TRUE(status.setProperty("isScreenRecording", true));
    EXPECT_TRUE(status.isScreenRecording());
    EXPECT_TRUE(status.property("isAudioRecording").toBool());
}
