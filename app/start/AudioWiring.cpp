// The one pause toggle and the audio-capture switch that the keys, the
// menus and the switcher share.
#include <QString>

#include "menubar/OverlayStatusManager.h"
#include "recorderlink/XPCManager.h"
#include "start/MenuBarParts.h"

namespace tavrinox::wiring {

void wireAudioCapture(AppConfig& config, HotKeyTargets& timelineKeys,
                      const std::weak_ptr<StatusMenuManager>& pauseOwner, std::function<bool()>& togglePause,
                      std::function<void(bool on)>& setAudioCapture) {
    togglePause = [&pauseOwner] {
        auto owner = pauseOwner.lock();
        return owner ? owner->togglePausePlayRecording() : false;
    };
    tavrinox::AudioCaptureLink audioLink;
    audioLink.recordingPaused = [&config] { return config.recordingPaused(); };
    audioLink.togglePausePlayRecording = togglePause;
    audioLink.sendAudioCapture = [](bool on) {
        auto communicator = tavrinox::theXPCManager().recorderCommunicator();
        auto proxy = communicator ? communicator->service() : nullptr;
        if (!proxy) return false;
        if (on)
            proxy->startAudioCapture([](bool) {});
        else
            proxy->stopAudioCapture([](bool) {});
        return true;
    };
    audioLink.announce = [](const QString& text) {
        tavrinox::OverlayStatusManager::shared().showStatus(text, {}, 2.5);
    };
    setAudioCapture = [audioLink](bool on) { tavrinox::setAudioCapture(on, audioLink); };
    // The key reaches the same switch as the menus.
    timelineKeys.setAudioCapture = setAudioCapture;
}

}  // namespace tavrinox::wiring
