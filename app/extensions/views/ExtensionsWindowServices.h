#pragma once

#include <QString>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extensions/ExtensionLibrary.h"

class QWidget;

namespace tavrinox {
class LLMRegistry;
}

namespace tavrinox::extensions {

class Extension;
class ExtensionManager;

// What the Extensions window reaches; absent members take the app's own.
struct ExtensionsWindowServices {
    ExtensionManager* manager = nullptr;
    // <base>/Extensions.
    std::function<std::filesystem::path()> extensionsFolder;
    // Whether the signed-in user may see and reload the built-in extensions.
    std::function<bool()> chatDebugAllowed;
    // The file manager or the browser (xdg-open).
    std::function<void(const QUrl&)> openExternally;
    // A folder chooser in directory mode; none when cancelled.
    std::function<std::optional<std::filesystem::path>(QWidget* parent, const QString& message)> chooseFolder;
    LLMRegistry* registry = nullptr;
    // The public library: its entries, install, publish and unpublish, and
    // whose an extension is (read-only until it answered).
    ExtensionLibrary* library = nullptr;
    // Asked before a downloaded extension is installed; yes goes on.
    std::function<bool(QWidget* parent, const PublicExtension& entry)> confirmInstall;

    // Every absent member filled with the app's own.
    ExtensionsWindowServices withDefaults() const;
};

// What an installed extension can do, told before it is installed.
inline constexpr const char* installWarningText =
    "Its program runs as you: it can read and change your files and use the network like any program you "
    "start. Through the extension API it can read your recorded history: screen text, applications, "
    "windows, browser visits and calls. Install it only if you trust its publisher.";

// The question before an install; whether the user said "Install".
bool confirmExtensionInstall(QWidget* parent, const PublicExtension& entry);

// The library page without a cloud account (the local backend, or signed out).
inline constexpr const char* noCloudLibraryText =
    "The Extension Library needs a cloud account: sign in to one under Settings > Cloud to browse, install "
    "and publish extensions. The extensions in your Extensions folder work without one.";

// Where "Developer's homepage" leads.
inline constexpr const char* extensionsHomepage = "https://github.com/pilvar-app/extensions";

}  // namespace tavrinox::extensions
