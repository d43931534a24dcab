#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "extensions/WebWindowsLink.h"
#include "extensions/windows/ExtensionWindowHost.h"

namespace tavrinox::extensions {

class ExtensionWindows;

// The web windows' process's side of the link: shows the windows the app
// asks for and the intro, asks the app what they need of it, and ends the
// process once the last one closed and the engine's idle wait passed (when
// the app agrees), or when the app went. Main thread only.
class WebWindowsServer final : public QObject, public ExtensionWindowOwners {
public:
    // The link's descriptor.
    explicit WebWindowsServer(int descriptor);
    ~WebWindowsServer() override;

    std::optional<WindowExtension> windowExtension(const std::string& id) const override;
    void publishEvent(const std::string& extensionID, const std::string& event,
                      const std::optional<nlohmann::json>& data = std::nullopt) override;

private:
    nlohmann::json handle(const std::string& method, const nlohmann::json& params);
    std::optional<nlohmann::json> ask(const std::string& method,
                                      const nlohmann::json& params = nlohmann::json::object());
    ExtensionWindowServices services();
    void idle();

    WebWindowsLink* link_;
    std::unique_ptr<ExtensionWindows> windows_;
    // As the app last described each, with its windows.
    std::map<std::string, WindowExtension> extensions_;
    // What runs once the app took the taskbar for a window.
    std::map<std::int64_t, std::function<void()>> shown_;
    std::int64_t nextToken_ = 1;
};

}  // namespace tavrinox::extensions
