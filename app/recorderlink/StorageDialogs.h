#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/Data.h"
#include "db/LocalStorageManager.h"
#include "recorderlink/StatusMenuWarnings.h"

namespace tavrinox {

// What the dialogs of the recorder's exceptions act on. Absent parts are
// skipped.
struct StorageDialogActions {
    // The app's quit path (the app shell hands in AppQuit's); absent, the
    // dialog only closes.
    std::function<void()> quit;
    // Sends `start:` to the recorder; absent without a recorder link.
    std::function<void()> resumeRecording;
    // The status menu; absent before the menu bar exists.
    std::shared_ptr<StatusMenuWarnings> statusMenu;
};

// Shows the modal dialog for one exception code of the recorder, with the
// storage manager's JSON when it sent one, and acts on the answer. Codes
// outside 2..6 quit without a dialog. Main thread only; blocks until the
// dialog is answered.
void showRecorderExceptionDialog(std::int64_t code, const std::optional<mnemix::Data>& storage,
                                 const StorageDialogActions& actions);

// Why the manager's status keeps recording off, in words for the user: the
// measured space against the limit that decides, and how to change that
// limit in `settingsFile` or where else to keep the recordings. Empty when
// the status is ok.
std::string storageStatusReason(const mnemix::LocalStorageManager& manager,
                                const std::filesystem::path& settingsFile);

}  // namespace tavrinox
