#include "SettingsExtensionsTiles.h"

namespace tavrinox {

SettingsExtensionsTilesContent::SettingsExtensionsTilesContent(BrowserExtensionInstallChecker& checker,
                                                               std::function<void()> checkForUpdates)
    : SettingsContent(ContentType::extesionsTiles),
      checker_(checker),
      checkForUpdates_(std::move(checkForUpdates)),
      browsers_(checker.browsers()) {
    // A connection of this object: a released block hears nothing more.
    connect(&checker, &BrowserExtensionInstallChecker::browsersChanged, this, [this] {
        browsers_ = checker_.browsers();
        emit changed();
    });
}

SettingsExtensionsTilesContent::Look SettingsExtensionsTilesContent::look(mnemix::BrowserState state) {
    using S = mnemix::BrowserState;
    switch (state) {
        case S::connected:
            return {QStringLiteral("settings_extensions_ok"), QStringLiteral("Connected"), false};
        case S::extNeedsUpdate:
            return {QStringLiteral("settings_extensions_update"), QStringLiteral("Update plug-in"), true};
        case S::runningAndNotConnected:
            return {QStringLiteral("settings_extensions_not_ok"), QStringLiteral("Install plug-in"), true};
        case S::appNeedsUpdate:
            return {QStringLiteral("settings_extensions_not_ok"), QStringLiteral("Update Pilvar"), true};
        case S::notStarted:
            break;
    }
    return {};
}

}  // namespace tavrinox
