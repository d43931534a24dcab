#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "browser/link/SupportedBrowsers.h"
#include "db/LocalStorageManager.h"
#include "framekit/Recording.h"

namespace tavrinox {

// The texts of the status menu's information rows (the Option menu's
// "Storage", browser and "Storage/Day" submenus). Pure, so any thread may
// make them.

// A storage manager's figures for the recordings folder, one "label: value"
// line each; "error starting storagemanager" when no manager can be made
// there (the folder cannot be measured, or holds less than the required
// free space). Runs du: call it off the main thread.
QString storageInfoText(const std::string& recordingsPath,
                        const mnemix::LocalStorageManager::LimitTexts& limits,
                        std::shared_ptr<mnemix::StorageDriver> driver = std::make_shared<mnemix::FSDriver>());

// One line per entry, joined by line breaks.
QString browserStatesText(const std::vector<mnemix::Browser::BrowserConnectionState>& states);
QString browserConnectionsText(const std::vector<mnemix::Browser::BrowserExtensionConnection>& connections);
QString publishedExtensionsText(const std::vector<mnemix::Browser::BrowserExtensionVersion>& versions);

// A submenu's title with its number of entries: "Browser Connections (2)".
QString countedTitle(const QString& title, std::size_t count);

// "Storage/Day": the title gains " (<days> days, <average>kb avg)" when
// there is a bracket; the row lists each bracket's description.
struct RecordingsInfo {
    QString title;
    QString text;
};
RecordingsInfo recordingsInfo(const QString& title, const std::vector<mnemix::RecordingsBracket>& brackets);

}  // namespace tavrinox
