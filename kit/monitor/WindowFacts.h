#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace mnemix {

// What the window filter needs to know about a window beyond its number and
// owner: the owner's bundle identifier and the window's private-browsing
// state (the window monitor's), and the active tab's address (the browser
// link's). The services install their answers with install(); this base
// stands in while they are not there: bundle identifiers from the process
// itself, every private state undecided, addresses from the connected
// browsers.
class WindowFacts {
public:
    WindowFacts() = default;
    virtual ~WindowFacts() = default;
    WindowFacts(const WindowFacts&) = delete;
    WindowFacts& operator=(const WindowFacts&) = delete;

    // The bundle identifier of the process; none when it is not known.
    virtual std::optional<QString> bundleIdentifier(std::int32_t pid) const;
    // Whether the window is a private browser window; none while undecided.
    virtual std::optional<bool> isPrivate(std::uint32_t windowNumber) const;
    // The address of the active tab of the browser window with this number;
    // none when no browser reports that window.
    virtual std::optional<QString> activeTabURL(std::uint32_t windowNumber) const;

    // The installed facts, else an instance of this base. Thread-safe.
    static std::shared_ptr<const WindowFacts> current();
    // Installs the process's facts; nullptr goes back to the base.
    static void install(std::shared_ptr<const WindowFacts> facts);

    // Where the base finds the connected browsers' addresses: the browser
    // link, which sits above this folder, sets it (installActiveTabURLs,
    // called by main()).
    using ActiveTabURLs = std::optional<std::string> (*)(std::uint32_t windowNumber);
    static void setActiveTabURLs(ActiveTabURLs source);
};

}  // namespace mnemix
