#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/RecorderStatistics.h"

namespace mnemix {
class AppToRecorderProtocol;
}

namespace tavrinox {

// What the analytics reports read of the recorder. The recorder link is
// one; it sits above the analytics, so it names itself to them
// (AnalyticsManager::setRecorderLink). Main thread.
class AnalyticsRecorder {
public:
    virtual ~AnalyticsRecorder() = default;

    // The record the recorder sent last; none before the first.
    virtual std::optional<mnemix::RecorderStatistics> statistics() const = 0;
    virtual bool hardwareAcceleratedEncoding() const = 0;
    // The live proxy, or none.
    virtual std::shared_ptr<mnemix::AppToRecorderProtocol> service() const = 0;
    // The browser add-ons' versions ("browserName", "extensionVersion");
    // with an error the list is empty. The completion runs on main.
    virtual void getInstalledPluginVersions(
        std::function<void(std::vector<std::map<std::string, std::string>>, std::optional<std::string> error)>
            completion) = 0;
};

}  // namespace tavrinox
