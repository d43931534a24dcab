#include "db/AppIcon.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include "common/MainThread.h"
#include "platform/x11/AppIdentity.h"
#include "platform/x11/CGWindow.h"

namespace mnemix {

AppIconSources AppIconSources::system() {
    AppIconSources sources;
    sources.applicationPath = [](const std::string& bundleIdentifier) -> std::optional<std::string> {
        auto entry = platform::DesktopFileIndex::shared().byId(QString::fromStdString(bundleIdentifier));
        if (!entry) return std::nullopt;
        return entry->path.toStdString();
    };
    sources.iconForFile = [](const std::string& path) -> QIcon {
        auto name = desktopEntryIcon(path);
        if (!name) return {};
        const QString icon = QString::fromStdString(*name);
        if (QFileInfo(icon).isAbsolute()) return QFileInfo::exists(icon) ? QIcon(icon) : QIcon();
        return QIcon::fromTheme(icon);
    };
    sources.windowOwner = [](std::uint32_t windowNumber) -> std::optional<WindowOwner> {
        for (const auto& window : platform::CGWindow::all()) {
            if (window.number() != windowNumber) continue;
            const QString id = platform::applicationIdentity(window.dict()).bundleIdentifier;
            if (id.isEmpty()) return WindowOwner{};
            return WindowOwner{id.toStdString()};
        }
        return std::nullopt;
    };
    return sources;
}

AppIconCache& AppIconCache::shared() {
    static AppIconCache cache(AppIconSources::system());
    return cache;
}

std::optional<QIcon> AppIconCache::appIcon(const std::string& bundleIdentifier) {
    assertMainThread();
    if (auto it = icons_.find(bundleIdentifier); it != icons_.end()) return it->second;
    std::optional<QIcon> icon;
    if (auto path = sources_.applicationPath(bundleIdentifier)) {
        QIcon found = sources_.iconForFile(*path);
        if (!found.isNull()) icon = std::move(found);
    }
    icons_.emplace(bundleIdentifier, icon);
    return icon;
}

std::optional<QIcon> AppIconCache::appIcon(std::uint32_t windowNumber) {
    auto owner = sources_.windowOwner(windowNumber);
    if (!owner) return std::nullopt;
    // "nil" names no application; it is remembered like any other miss.
    return appIcon(owner->bundleIdentifier.value_or("nil"));
}

std::optional<QIcon> appIcon(const std::string& bundleIdentifier) {
    return AppIconCache::shared().appIcon(bundleIdentifier);
}

std::optional<QIcon> appIcon(std::uint32_t windowNumber) {
    return AppIconCache::shared().appIcon(windowNumber);
}

std::optional<std::string> desktopEntryIcon(const std::string& desktopFilePath) {
    QFile file(QString::fromStdString(desktopFilePath));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    QTextStream in(&file);
    bool inEntry = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith('[')) {
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inEntry) continue;
        const auto equals = line.indexOf('=');
        if (equals < 0 || line.left(equals).trimmed() != QStringLiteral("Icon")) continue;
        const QString value = line.mid(equals + 1).trimmed();
        if (value.isEmpty()) return std::nullopt;
        return value.toStdString();
    }
    return std::nullopt;
}

}  // namespace mnemix
