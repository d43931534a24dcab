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

class QWidget;

namespace tavrinox {
class LLMRegistry;
}

namespace tavrinox::extensions {

class Extension;
class ExtensionManager;

// One entry of the public extension library.
struct PublicExtension {
    std::string id;
    std::string title;
    std::string description;
    std::string ownerID;
    double dateUploaded = 0;
    double dateUpdated = 0;
    // Extension version -> the app version it needs.
    std::map<std::string, std::string> versions;
};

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
    // Whether the signed-in user owns the extension of that id in the public
    // library. Absent until the library client lands: the answer stays
    // unknown and the page stays read-only.
    std::function<std::optional<bool>(const std::string& id)> canPublish;
    LLMRegistry* registry = nullptr;
    // The public library's entries, oldest update first; and the install of
    // one's latest compatible version, which throws what went wrong. Absent
    // until the library client lands: the grid stays empty.
    std::function<std::vector<PublicExtension>()> publicExtensions;
    std::function<std::shared_ptr<Extension>(const PublicExtension&)> installPublicExtension;
    // The running app's version; the application's own when absent.
    std::function<std::string()> appVersion;

    // Every absent member filled with the app's own.
    ExtensionsWindowServices withDefaults() const;
};

// Where "Developer's homepage" leads.
inline constexpr const char* extensionsHomepage = "https://github.com/pilvar-app/extensions";

}  // namespace tavrinox::extensions
