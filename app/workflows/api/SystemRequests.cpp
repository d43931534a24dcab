// The "system." family: the running applications and the preferred languages.
#include <QLocale>
#include <QUrl>
#include <algorithm>
#include <cstdlib>

#include "extensions/ExtensionError.h"
#include "workflows/api/ExtensionAPI.h"

using nlohmann::json;
using tavrinox::extensions::ExtensionError;

namespace tavrinox::extensionapi {

namespace {

std::string fileURL(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString().toStdString();
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

json runningAppJSON(const platform::RunningApplication& app) {
    json out{{"pid", app.processIdentifier}};
    if (app.localizedName) out["appName"] = *app.localizedName;
    // Only an application with a desktop entry has an identifier of its
    // own; the executable's name the workspace falls back to is none.
    if (app.bundleIdentifier && app.bundleURL && endsWith(*app.bundleURL, ".desktop")) {
        out["bundleID"] = *app.bundleIdentifier;
        out["bundleURL"] = fileURL(*app.bundleURL);
    }
    if (app.executableURL) out["executableURL"] = fileURL(*app.executableURL);
    if (app.launchDateMs) out["launchDate"] = static_cast<double>(*app.launchDateMs) / 1000.0;
    out["isActive"] = app.isActive;
    return out;
}

std::vector<std::string> preferredLanguages() {
    std::vector<std::string> languages;
    // The user's ordered list, read now: Qt reads it once at start-up.
    const char* list = std::getenv("LANGUAGE");
    if (list && *list) {
        for (const QString& entry : QString::fromLocal8Bit(list).split(':', Qt::SkipEmptyParts))
            languages.push_back(entry.toStdString());
    } else {
        for (const QString& entry : QLocale::system().uiLanguages()) languages.push_back(entry.toStdString());
    }
    for (auto& language : languages) std::replace(language.begin(), language.end(), '-', '_');
    return languages;
}

json ExtensionAPI::handleSystemAPIRequest(const std::string& method) {
    if (method == "system.getRunningApps") {
        json apps = json::array();
        for (const auto& app : services_.runningApplications()) apps.push_back(runningAppJSON(app));
        return json{{"runningApps", std::move(apps)}};
    }
    if (method == "system.getLocale") return preferredLanguages();
    throw ExtensionError(ExtensionError::Kind::unsupported);
}

}  // namespace tavrinox::extensionapi
