#include "SoftwareUpdate.h"

#include "alerts/ModalAlert.h"

namespace tavrinox {

std::string installedVersionReport(const std::string& version) {
    return "Pilvar " + version +
           " is installed.\nUpdates come through your system's package manager.";
}

// No updater runs here (the package manager updates), so none of the
// updater's own log lines are written.
void checkForUpdates(std::function<void()> ended) {
    showAlert(installedVersionReport(PILVAR_VERSION), {"OK"}, [ended = std::move(ended)](int) {
        if (ended) ended();
    });
}

}  // namespace tavrinox
