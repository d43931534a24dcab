// The extension host, started off the main thread once start-up is done.
#include <QThreadPool>
#include <cstdio>
#include <exception>
#include <string>

#include "alerts/ModalAlert.h"
#include "common/PoolTask.h"
#include "extensions/ExtensionLibrary.h"
#include "extensions/ExtensionManager.h"
#include "start/MenuBarParts.h"
#include "workflows/api/ExtensionAPI.h"

namespace tavrinox::wiring {

void wireExtensions(AppConfig& config, mnemix::MnemixSession* const session, LaunchServices& services) {
    // The extension host starts off the main thread once start-up is done;
    // when it fails the app carries on without extensions.
    services.startExtensions = [&config, session] {
        // The requests of the families the host routes on, for the app's life.
        static tavrinox::extensionapi::ExtensionAPI extensionAPI(
            tavrinox::extensions::ExtensionManager::shared());
        extensionAPI.install();
        tavrinox::extensions::ExtensionManager::shared().configure(
            [&config] { return config.baseURL() / "Extensions"; },
            [session] { return session->user != nullptr; },
            [](const std::string& title, const std::string& text) {
                tavrinox::showAlert(title + "\n\n" + text, {"Okay"});
            });
        // The product's own extensions kept current from their library after
        // every load; a failure is printed and what is on disk runs.
        tavrinox::extensions::ExtensionManager::shared().setAfterLoad([] {
            tavrinox::extensions::ExtensionLibrary::shared().syncPilvarExtensions().then(
                mnemix::executors::main, {}, [](std::exception_ptr error) {
                    std::printf("Cannot update the built-in extensions: %s\n",
                                mnemix::errorText(error).c_str());
                });
        });
        mnemix::startInPool(*QThreadPool::globalInstance(), [] {
            try {
                tavrinox::extensions::ExtensionManager::shared().start();
            } catch (const std::exception& error) {
                std::printf("%s\n", error.what());
            }
        });
    };
}

}  // namespace tavrinox::wiring
