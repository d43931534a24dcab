#pragma once

#include <QObject>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "calls/RecorderCallMonitor.h"
#include "calls/monitor/CallInformation.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace mnemix {

// The recorder's audio capture as its debug pane shows it: whether the call
// monitor records and the call the detector reports last. Listens beside
// the recorder (the app keeps hearing every report). Main thread.
class AudioCaptureViewModel : public QObject,
                              public CallMonitorDelegate,
                              public CallDetectorDelegate,
                              public std::enable_shared_from_this<AudioCaptureViewModel> {
    Q_OBJECT

public:
    using MonitorSource = std::function<std::shared_ptr<RecorderCallMonitor>()>;

    // Unconnected without a call monitor.
    explicit AudioCaptureViewModel(MonitorSource source);
    // Made on first use with the source set below; connects then.
    static std::shared_ptr<AudioCaptureViewModel> shared();
    // The recorder process's call monitor; none elsewhere.
    static void setMonitorSource(MonitorSource source);
    void connectToMonitor();

    bool capturing() const { return capturing_; }
    const std::optional<CallInformation>& call() const { return call_; }

    // Start stops nothing: the state follows the monitor's reports.
    void toggleCapture();

    void didStartRecordingCallId(std::int64_t callId) override;
    void didStopRecordingCallId(std::int64_t callId) override;
    void invalidAudioFileDetected(std::int64_t) override {}
    void silenceDetectedWarning(std::int64_t) override {}
    void callDidStart(const CallInformation& call) override { setCall(call); }
    void callInformationDidUpdate(const CallInformation& call) override { setCall(call); }
    void callInformationDidFail(const CallInformation& call) override { setCall(call); }
    void participantsDidChange(const CallInformation& call) override { setCall(call); }
    void callDidEnd(const CallInformation& call) override { setCall(call); }

signals:
    void changed();

private:
    void setCall(std::optional<CallInformation> call);

    MonitorSource source_;
    bool capturing_ = false;
    std::optional<std::int64_t> callId_;
    std::optional<CallInformation> call_;
};

// The "AudioCapture" pane: Start/Stop, the status line or the call's
// details.
class AudioCaptureView : public QWidget {
    Q_OBJECT

public:
    explicit AudioCaptureView(std::shared_ptr<AudioCaptureViewModel> model, QWidget* parent = nullptr);

    QPushButton* button() const { return button_; }
    QLabel* status() const { return status_; }
    // Label and value texts of the details, in order.
    std::vector<std::pair<QString, QString>> rows() const;
    // Short date, time with seconds, in the user's locale.
    static QString formatted(Date date);

private:
    void update();

    std::shared_ptr<AudioCaptureViewModel> model_;
    QPushButton* button_;
    QLabel* status_;
    QScrollArea* details_;
    QWidget* detailsContent_ = nullptr;
};

}  // namespace mnemix
