#include "AppStart.h"

#include <xcb/xcb.h>

#include <QString>
#include <QUrl>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "ModalAlert.h"
#include "common/Log.h"
#include "platform/UserDefaults.h"

extern char** environ;

namespace tavrinox {

namespace {

std::optional<std::string> lookUp(const std::map<std::string, std::string>& environment,
                                  const std::string& key) {
    const auto found = environment.find(key);
    if (found == environment.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

// The chooser stores a folder's file URL; a plain absolute path is taken
// too. Anything else (another scheme, a remote host, a relative path)
// must not decide where the recordings go.
std::optional<std::filesystem::path> storedBaseFolder(const std::string& stored) {
    std::filesystem::path folder;
    if (!stored.empty() && stored.front() == '/') {
        folder = stored;
    } else {
        const QUrl url(QString::fromStdString(stored), QUrl::StrictMode);
        const QString host = url.host();
        if (!url.isValid() || !url.isLocalFile() || !(host.isEmpty() || host == "localhost"))
            return std::nullopt;
        folder = url.path(QUrl::FullyDecoded).toStdString();
    }
    if (!folder.is_absolute()) return std::nullopt;
    return folder.lexically_normal();
}

std::filesystem::path baseFolder(const std::map<std::string, std::string>& environment,
                                 const platform::UserDefaults& defaults) {
    if (auto base = lookUp(environment, "T52_BASE")) return *base;
    if (auto stored = defaults.stringValue("baseURL"); stored && !stored->empty()) {
        if (auto folder = storedBaseFolder(*stored)) return *folder;
        qCWarning(mnemix::OSLog::lifecycle(),
                  "baseURL \"%s\" is not a file URL or an absolute path; using the default folder",
                  stored->c_str());
    }
    if (auto data = lookUp(environment, "XDG_DATA_HOME")) return std::filesystem::path(*data) / "Pilvar";
    return std::filesystem::path(lookUp(environment, "HOME").value_or("/")) / ".local" / "share" / "Pilvar";
}

void makeFolder(const std::filesystem::path& folder) {
    std::error_code error;
    if (std::filesystem::create_directories(folder, error))
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
}

}  // namespace

LaunchPaths launchPathsFromSettings(const std::map<std::string, std::string>& environment,
                                    const platform::UserDefaults& defaults,
                                    const std::string& bundleIdentifier) {
    LaunchPaths paths;
    paths.bundleIdentifier = bundleIdentifier;
    paths.recordingsURL = baseFolder(environment, defaults) / "Recordings";
    makeFolder(paths.recordingsURL);
    makeFolder(paths.extrasURL());
    paths.requiredFreeSpace = defaults.stringValue("requiredFreeSpace");
    paths.minimumFreeSpace = defaults.stringValue("minimumFreeSpace");
    paths.maximumUsedSpace = defaults.stringValue("maximumUsedSpace");
    return paths;
}

std::uint32_t modifierFlagsFromXMask(std::uint16_t mask) {
    std::uint32_t flags = 0;
    if (mask & XCB_MOD_MASK_SHIFT) flags |= modifierFlags::shift;
    if (mask & XCB_MOD_MASK_LOCK) flags |= modifierFlags::capsLock;
    if (mask & XCB_MOD_MASK_CONTROL) flags |= modifierFlags::command;
    if (mask & XCB_MOD_MASK_1) flags |= modifierFlags::option;
    if (mask & XCB_MOD_MASK_4) flags |= modifierFlags::control;
    return flags;
}

std::uint32_t currentModifierFlags() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    std::uint32_t flags = 0;
    if (!xcb_connection_has_error(connection)) {
        if (const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data) {
            auto* reply =
                xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr);
            if (reply) flags = modifierFlagsFromXMask(reply->mask);
            std::free(reply);
        }
    }
    xcb_disconnect(connection);
    return flags;
}

void answerAlertsFromEnvironment(const std::map<std::string, std::string>& environment) {
    const auto answer = lookUp(environment, "PILVAR_ALERT_ANSWER");
    if (!answer) return;
    int index = 0;
    const auto [end, error] = std::from_chars(answer->data(), answer->data() + answer->size(), index);
    if (error != std::errc() || end != answer->data() + answer->size() || index < 0) return;
    setModalAlertRunner([index](const std::string& message, const std::vector<std::string>& buttons) {
        qCInfo(mnemix::OSLog::lifecycle(), "modal alert: %s", message.c_str());
        const int last = buttons.empty() ? 0 : static_cast<int>(buttons.size()) - 1;
        return firstButtonReturn + std::min(index, last);
    });
}

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

}  // namespace tavrinox
