#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "SettingsModel.h"
#include "browserlink/BrowserExtensionInstallChecker.h"

namespace tavrinox {

// The browser tiles' block: the checker's browser records, followed while
// the block lives (it never starts the checker's polls itself). Main
// thread only.
class SettingsExtensionsTilesContent : public SettingsContent {
    Q_OBJECT
public:
    // `checkForUpdates` is "Update Pilvar"'s; empty: nothing happens.
    SettingsExtensionsTilesContent(BrowserExtensionInstallChecker& checker,
                                   std::function<void()> checkForUpdates);

    BrowserExtensionInstallChecker& checker() const { return checker_; }
    void checkForUpdates() const {
        if (checkForUpdates_) checkForUpdates_();
    }
    const BrowserExtensionInstallChecker::BrowserStates& browsers() const { return browsers_; }

    // What a tile shows for a state: its badge image (empty: none) and its
    // action ("Install plug-in", "Update Pilvar", "Update plug-in",
    // "Connected", or empty for notStarted, which the tile decides).
    struct Look {
        QString badge;
        QString action;
        bool isButton = false;
        bool operator==(const Look&) const = default;
    };
    static Look look(mnemix::BrowserState state);

signals:
    void changed();

private:
    BrowserExtensionInstallChecker& checker_;
    std::function<void()> checkForUpdates_;
    BrowserExtensionInstallChecker::BrowserStates browsers_;
};

}  // namespace tavrinox
