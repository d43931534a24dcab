#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace mnemix {

// Where calls keep their audio: <base>/call-<id>/audio.m4a and the other
// accepted names. Holds only its base; usable from any thread.
class CallRecordings {
public:
    // Appends "CallMonitor" unless the last component is exactly that, so
    // the app (which passes its Extras folder) and the recorder (which
    // passes the CallMonitor folder) agree. Creates nothing.
    explicit CallRecordings(const std::filesystem::path& basePath);

    // <base>/call-<id>/; checks nothing.
    std::filesystem::path folder(std::int64_t callId) const;
    // The first existing of "audio.m4a", "audio.caf", "audio-mic.m4a",
    // "audio-mic.caf" in the call's folder.
    std::optional<std::filesystem::path> getAudioPath(std::optional<std::int64_t> callId) const;
    // Removes the call's folder with everything in it; a missing folder is
    // fine. Throws std::filesystem::filesystem_error.
    void remove(std::int64_t callId) const;

private:
    std::filesystem::path basePath_;
};

}  // namespace mnemix
