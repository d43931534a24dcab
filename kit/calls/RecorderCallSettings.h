#pragma once

#include <string>

namespace mnemix {

// What the recorder's call monitor takes from the preferences. The monitor
// itself comes later; until then the recorder has no object behind this and
// the call settings are simply not applied. Called on the main thread.
class RecorderCallSettings {
public:
    virtual ~RecorderCallSettings() = default;
    virtual void setAutostartRecording(bool value) = 0;
    // One of RecorderPreferences::transcriptionLanguages(), always.
    virtual void setLanguage(const std::string& rawValue) = 0;
    // One of RecorderPreferences::transcriptionModels(), always.
    virtual void setModel(const std::string& rawValue) = 0;
    virtual void setTranscriptionDebugEnabled(bool value) = 0;
};

}  // namespace mnemix
