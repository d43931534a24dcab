#include "recorderlink/StorageDialogs.h"

#include <QLoggingCategory>
#include <memory>
#include <string>

#include "analytics/Analytics.h"
#include "alerts/ModalAlert.h"
#include "common/Log.h"
#include "common/MainThread.h"
#include "common/Units.h"
#include "db/LocalStorageManager.h"
#include "db/RecorderException.h"

namespace tavrinox {
namespace {

using mnemix::LocalStorageManager;
using mnemix::RecorderException;

std::string sizeText(std::optional<std::uint64_t> bytes) {
    return mnemix::byteCountString(bytes.value_or(0), mnemix::CountStyle::memory);
}

void trackDiskFull(const LocalStorageManager& storage) {
    trackAnalyticsEvent("Disk Full", {{"spaceUsed", std::to_string(storage.spaceUsed().value_or(0))},
                                      {"spaceFree", std::to_string(storage.spaceFree())},
                                      {"spaceTotal", std::to_string(storage.spaceTotal())}});
}

void quitApp(const StorageDialogActions& actions) {
    if (actions.quit) actions.quit();
}

void setSpaceWarning(const StorageDialogActions& actions, bool value) {
    if (actions.statusMenu) actions.statusMenu->setWarning(&StatusMenuWarnings::showSpaceWarning, value);
}

}  // namespace

void showRecorderExceptionDialog(std::int64_t code, const std::optional<mnemix::Data>& data,
                                 const StorageDialogActions& actions) {
    if (!mnemix::assertMainThread()) return;
    // Details only from data that decodes; the dialog shows without them.
    const std::unique_ptr<LocalStorageManager> storage =
        data ? LocalStorageManager::fromData(*data) : nullptr;
    auto details = [&](auto build) { return storage ? build(*storage) : std::string(); };

    const auto exception = mnemix::recorderExceptionFromRaw(code);
    switch (exception.value_or(RecorderException::reserved0)) {
        case RecorderException::outputFolderLocked:
            if (runModalAlert("Another process is already running on the output directory.", {"Ok"}) ==
                firstButtonReturn)
                quitApp(actions);
            return;
        case RecorderException::storageQuota: {
            const auto text = details([](const LocalStorageManager& s) {
                return "Allowed: " + sizeText(s.maximumUsedSpace()) + "\nUsed:" + sizeText(s.spaceUsed());
            });
            if (runModalAlert("Your recordings have grown too large:\n" + text + "\nRecording was paused.",
                              {"Ok"}) == firstButtonReturn)
                setSpaceWarning(actions, true);
            return;
        }
        case RecorderException::storageFull: {
            if (storage) trackDiskFull(*storage);
            const auto text = details([](const LocalStorageManager& s) {
                return "Free: " + sizeText(s.spaceFree()) + "\nRequired: " + sizeText(s.minimumFreeSpace());
            });
            runModalAlert("Your disk has not enough space to continue recording.\n" + text +
                              "\nPlease free up some space.",
                          {"Recording is now paused."});
            return;
        }
        case RecorderException::storageCritical: {
            if (storage) trackDiskFull(*storage);
            const auto text = details([](const LocalStorageManager& s) {
                return "Free: " + sizeText(s.spaceFree()) + "\nRequired: " + sizeText(s.requiredFreeSpace());
            });
            if (runModalAlert("You disk has not enough space!\n" + text +
                                  "\nPlease free some space and restart the application",
                              {"Application will terminate!"}) == firstButtonReturn)
                quitApp(actions);
            return;
        }
        case RecorderException::storageOk:
            setSpaceWarning(actions, false);
            if (runModalAlert(
                    "Your disk has enough space now to resume recording now.\nWhat do you want to do?",
                    {"Resume recording", "Continue without recording"}) == firstButtonReturn &&
                actions.resumeRecording)
                actions.resumeRecording();
            return;
        case RecorderException::reserved0:
        case RecorderException::reserved1:
            break;
    }
    // The recorder raises no other code: say which one ended the app.
    qCWarning(mnemix::OSLog::lifecycle(), "didRaiseException: unexpected code %lld, quitting",
              static_cast<long long>(code));
    quitApp(actions);
}

std::string storageStatusReason(const LocalStorageManager& manager,
                                const std::filesystem::path& settingsFile) {
    using Status = LocalStorageManager::Status;
    const auto bytes = [](std::uint64_t count) {
        return mnemix::byteCountString(count, mnemix::CountStyle::file);
    };
    const std::string folder = manager.path();
    const std::string settings = "in " + settingsFile.string() + " while Pilvar is not running";
    const std::string elsewhere =
        " or keep the recordings on a disk with more room (T52_BASE, or hold Alt when Pilvar starts to "
        "choose the folder).";
    switch (manager.status()) {
        case Status::ok:
            return {};
        case Status::full:
            return "Only " + bytes(manager.spaceFree()) + " are free on the disk of " + folder +
                   "; recording needs at least " + bytes(manager.minimumFreeSpace()) +
                   " free.\nTo record with less free space, set \"minimumFreeSpace\" (default 5 GB; for "
                   "example \"2GB\" or \"3%\") " +
                   settings + "," + elsewhere;
        case Status::critical:
            return "Only " + bytes(manager.spaceFree()) + " are free on the disk of " + folder +
                   "; Pilvar needs at least " + bytes(manager.requiredFreeSpace()) +
                   ".\nFree some space, set \"requiredFreeSpace\" (default 100 MB) " + settings + "," +
                   elsewhere;
        case Status::quota:
            return "The recordings in " + folder + " take " + bytes(manager.spaceUsed().value_or(0)) +
                   ", more than the " + bytes(manager.maximumUsedSpace().value_or(0)) +
                   " allowed.\nRaise or remove \"maximumUsedSpace\" (no limit by default) " + settings + "," +
                   elsewhere;
        case Status::unknown:
            break;
    }
    return "The free space of " + folder + " could not be measured.";
}

}  // namespace tavrinox
