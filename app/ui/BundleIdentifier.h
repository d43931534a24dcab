#pragma once

#include <QIcon>
#include <optional>
#include <string>

#include "db/AppIcon.h"

namespace tavrinox {

// An application's identifier (a desktop-file id on Linux) and the icon of
// the installed application it names.
class BundleIdentifier {
public:
    explicit BundleIdentifier(std::string string,
                              mnemix::AppIconSources sources = mnemix::AppIconSources::system())
        : string_(std::move(string)), sources_(std::move(sources)) {}

    const std::string& string() const { return string_; }

    // The icon named by the application's desktop file (Icon=, through the
    // icon theme); none when no application has this identifier or its
    // icon cannot be found. Looked up anew on each call.
    std::optional<QIcon> icon() const;

private:
    std::string string_;
    mnemix::AppIconSources sources_;
};

}  // namespace tavrinox
