#include "recorderlink/RecorderStatus.h"

#include "common/MainThread.h"

namespace tavrinox {

RecorderStatus& RecorderStatus::shared() {
    static RecorderStatus status;
    return status;
}

void RecorderStatus::setIsScreenRecording(bool value) {
    mnemix::assertMainThread();
    emit isScreenRecordingWillChange(value);
    isScreenRecording_ = value;
    emit isScreenRecordingChanged(value);
}

void RecorderStatus::setIsAudioRecording(bool value) {
    mnemix::assertMainThread();
    emit isAudioRecordingWillChange(value);
    isAudioRecording_ = value;
    emit isAudioRecordingChanged(value);
}

}  // namespace tavrinox
