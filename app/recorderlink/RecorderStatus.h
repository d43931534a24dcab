#pragma once

#include <QObject>

namespace tavrinox {

// What the recorder is capturing: screen frames and call audio. Set and
// announced on the main thread; menus and views connect to the signals.
class RecorderStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isScreenRecording READ isScreenRecording WRITE setIsScreenRecording NOTIFY
                   isScreenRecordingChanged)
    Q_PROPERTY(
        bool isAudioRecording READ isAudioRecording WRITE setIsAudioRecording NOTIFY isAudioRecordingChanged)
public:
    explicit RecorderStatus(QObject* parent = nullptr) : QObject(parent) {}

    // The process-wide status, made on first use.
    static RecorderStatus& shared();

    bool isScreenRecording() const { return isScreenRecording_; }
    bool isAudioRecording() const { return isAudioRecording_; }

    // Each set is announced, also when the value stays the same.
    void setIsScreenRecording(bool value);
    void setIsAudioRecording(bool value);

signals:
    // Told before the value changes, with the coming value.
    void isScreenRecordingWillChange(bool value);
    void isAudioRecordingWillChange(bool value);
    // Told after it changed.
    void isScreenRecordingChanged(bool value);
    void isAudioRecordingChanged(bool value);

private:
    bool isScreenRecording_ = false;
    bool isAudioRecording_ = false;
};

}  // namespace tavrinox
