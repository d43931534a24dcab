#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "calls/core/CallDatabase.h"
#include "calls/core/CallRecordings.h"

class QWidget;

namespace tavrinox {

// The "Save As" folder dialog, starting in Documents; none when cancelled.
std::optional<std::filesystem::path> chooseCallExportFolder(QWidget* parent);

// "<chosen>/call-<id>": where a call is exported.
std::filesystem::path callExportFolder(const std::filesystem::path& chosen, std::int64_t callId);

// What an export wrote and what went wrong; it failed when anything did.
struct CallExportResult {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> written;
    std::vector<std::string> errors;
    bool ok() const { return errors.empty(); }
};

// Exports a call into "call-<id>" inside the chosen folder: a copy of its
// audio under the audio's own name, and "transcription.txt" (the transcript
// with times, UTF-8) when it has phrases. Each file is written beside its
// target and renamed over it, so a failed export leaves an earlier one as it
// was. Files of an earlier export are replaced.
CallExportResult exportCall(const std::filesystem::path& chosen, const mnemix::Call& call,
                            const mnemix::CallRecordings& recordings,
                            const std::vector<mnemix::TranscriptionSegment>& phrases);

}  // namespace tavrinox
