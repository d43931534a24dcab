#include "ui/BundleIdentifier.h"

namespace tavrinox {

std::optional<QIcon> BundleIdentifier::icon() const {
    if (string_.empty() || !sources_.applicationPath || !sources_.iconForFile) return std::nullopt;
    const auto path = sources_.applicationPath(string_);
    if (!path) return std::nullopt;
    QIcon icon = sources_.iconForFile(*path);
    if (icon.isNull()) return std::nullopt;
    return icon;
}

}  // namespace tavrinox
