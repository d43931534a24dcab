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
    // Connected and outdated plug-ins have badges of their own; any other
    // state that asks something of the user gets the not-ok one.
    const QString badge = state == S::connected          ? QStringLiteral("settings_extensions_ok")
                          : state == S::extNeedsUpdate   ? QStringLiteral("settings_extensions_update")
                          : mnemix::showIndicator(state) ? QStringLiteral("settings_extensions_not_ok")
                                                         : QString();
    switch (state) {
        case S::connected:
            return {badge, QStringLiteral("Connected"), false};
        case S::extNeedsUpdate:
            return {badge, QStringLiteral("Update plug-in"), true};
        case S::runningAndNotConnected:
            return {badge, QStringLiteral("Install plug-in"), true};
        case S::appNeedsUpdate:
            return {badge, QStringLiteral("Update Pilvar"), true};
        case S::notStarted:
            break;
    }
    return {};
}

}  // namespace tavrinox
