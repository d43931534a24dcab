#include "browser/BrowserChannels.h"

#include "db/BrowserJSON.h"

namespace mnemix::browser {

nlohmann::ordered_json TabScreenshot::json() const {
    json::Object o = json::Object::object();
    json::put(o, "date", date);
    json::put(o, "webSessionId", webSessionId);
    json::put(o, "tabID", tabID);
    return o;
}

TabScreenshot TabScreenshot::fromJSON(const nlohmann::json& j) {
    return {json::date(j, "date"), json::required<std::int64_t>(j, "webSessionId"),
            json::required<std::int64_t>(j, "tabID")};
}

Data TabScreenshot::data() const {
    return json::compact(json());
}

TabScreenshot TabScreenshot::from(const Data& bytes) {
    return fromJSON(json::parse(bytes));
}

const UpdatePublisher<TabScreenshot>& tabScreenshotUpdate() {
    static const UpdatePublisher<TabScreenshot> p(UpdateRoom::tabScreenshotUpdates);
    return p;
}

const UpdatePublisher<std::int64_t>& webSessionUpdates() {
    static const UpdatePublisher<std::int64_t> p(UpdateRoom::webSessionUpdates);
    return p;
}

const UpdatePublisher<WebSession>& connectionUpdates() {
    static const UpdatePublisher<WebSession> p(UpdateRoom::connectionUpdates);
    return p;
}

}  // namespace mnemix::browser
