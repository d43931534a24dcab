#include "ui/ApplicationIcons.h"

#include <QFileInfo>
#include <QHash>

#include "platform/x11/AppIdentity.h"

namespace tavrinox {

QIcon applicationIcon(const QString& bundleIdentifier, const QString& applicationName,
                      const platform::DesktopFileIndex& index) {
    const auto entry = platform::recordedApplicationEntry(bundleIdentifier, applicationName, index);
    if (!entry || entry->icon.isEmpty()) return {};
    if (QFileInfo(entry->icon).isAbsolute())
        return QFileInfo::exists(entry->icon) ? QIcon(entry->icon) : QIcon();
    return QIcon::fromTheme(entry->icon);
}

QIcon recordedApplicationIcon(const std::optional<std::string>& bundleIdentifier,
                              const std::optional<std::string>& applicationName) {
    static QHash<QString, QIcon> icons;
    const QString bundle = QString::fromStdString(bundleIdentifier.value_or(""));
    const QString name = QString::fromStdString(applicationName.value_or(""));
    const QString key = bundle + QLatin1Char('\n') + name;
    auto it = icons.find(key);
    if (it == icons.end())
        it = icons.insert(key, applicationIcon(bundle, name, platform::DesktopFileIndex::shared()));
    return *it;
}

}  // namespace tavrinox
