#pragma once

#include <QIcon>
#include <QString>
#include <optional>
#include <string>

namespace platform {
class DesktopFileIndex;
}

namespace tavrinox {

// A recorded program's icon from its desktop file: the theme's icon of that
// name, or the file an absolute Icon names. Null when there is none.
QIcon applicationIcon(const QString& bundleIdentifier, const QString& applicationName,
                      const platform::DesktopFileIndex& index);
// The same through the XDG applications folders, remembered per program.
// Main thread.
QIcon recordedApplicationIcon(const std::optional<std::string>& bundleIdentifier,
                              const std::optional<std::string>& applicationName);

}  // namespace tavrinox
