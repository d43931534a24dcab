#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "common/Data.h"
#include "common/Date.h"
#include "db/UpdatePublisher.h"
#include "db/WebSession.h"

// The process-wide update channels of the browser link. The visit and
// address channels live with their records (WebURLVisit::publisher(),
// WebURL::publisher()); the thread and tab channels with their types.
namespace mnemix::browser {

// When a tab's screenshot was taken; the image travels as the message's
// extra data (TIFF bytes).
struct TabScreenshot {
    Date date;
    std::int64_t webSessionId = 0;
    std::int64_t tabID = 0;

    nlohmann::ordered_json json() const;
    static TabScreenshot fromJSON(const nlohmann::json& j);
    Data data() const;
    static TabScreenshot from(const Data& bytes);
    bool operator==(const TabScreenshot&) const = default;
};

// "TabScreenshotUpdates": "newScreenshot" with the image as extra data.
const UpdatePublisher<TabScreenshot>& tabScreenshotUpdate();
// "WebSessionUpdates": "connected" / "disconnected" with the session's id.
const UpdatePublisher<std::int64_t>& webSessionUpdates();
// "connectionUpdates": "connect" / "disconnect" with the session.
const UpdatePublisher<WebSession>& connectionUpdates();

}  // namespace mnemix::browser
