#include "StorageDialogs.h"

#include <QLoggingCategory>
#include <memory>
#include <string>

#include "Analytics.h"
#include "AppQuit.h"
#include "ModalAlert.h"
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
    if (actions.quit)
        actions.quit();
    else
        AppQuit().terminateApp();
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

}  // namespace tavrinox
