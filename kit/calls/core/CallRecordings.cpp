#include "calls/core/CallRecordings.h"

#include <array>
#include <string>

namespace mnemix {

CallRecordings::CallRecordings(const std::filesystem::path& basePath) : basePath_(basePath) {
    // "a/b/" has an empty last component; its folder name is what counts.
    std::filesystem::path trimmed = basePath_;
    if (!trimmed.has_filename() && trimmed.has_parent_path()) trimmed = trimmed.parent_path();
    if (trimmed.filename() != "CallMonitor") basePath_ = trimmed / "CallMonitor";
}

std::filesystem::path CallRecordings::folder(std::int64_t callId) const {
    return basePath_ / ("call-" + std::to_string(callId));
}

std::optional<std::filesystem::path> CallRecordings::getAudioPath(std::optional<std::int64_t> callId) const {
    if (!callId) return std::nullopt;
    static const std::array<const char*, 4> names{"audio.m4a", "audio.caf", "audio-mic.m4a", "audio-mic.caf"};
    const auto dir = folder(*callId);
    for (const char* name : names) {
        std::error_code ec;
        if (std::filesystem::exists(dir / name, ec)) return dir / name;
    }
    return std::nullopt;
}

void CallRecordings::remove(std::int64_t callId) const {
    const auto dir = folder(callId);
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) return;
    std::filesystem::remove_all(dir);
}

}  // namespace mnemix
