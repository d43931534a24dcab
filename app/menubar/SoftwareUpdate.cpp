#include "SoftwareUpdate.h"

#include "ModalAlert.h"
#include "common/Log.h"

namespace tavrinox {

std::string installedVersionReport(const std::string& version) {
    return "Pilvar " + version +
           " is installed.\nUpdates come through your system's package manager.";
}

void checkForUpdates(std::function<void()> ended) {
    qCInfo(mnemix::OSLog::lifecycle(), "Updater did not find update");
    showAlert(installedVersionReport(PILVAR_VERSION), {"OK"}, [ended = std::move(ended)](int) {
        if (ended) ended();
    });
}

}  // namespace tavrinox
