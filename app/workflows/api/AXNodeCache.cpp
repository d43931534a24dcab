#include "workflows/api/AXNodeCache.h"

#include <QUuid>
#include <algorithm>

#include "monitor/AXUtils.h"

using mnemix::monitor::AXUtils;
using nlohmann::json;
using platform::ax::AXUIElement;

namespace tavrinox::extensionapi {

const std::string& AXNodeCache::uuidOf(const AXUIElement& element) {
    for (const auto& [known, uuid] : ids_)
        if (known == element) return uuid;
    std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    elements_[uuid] = element;
    ids_.emplace_back(element, std::move(uuid));
    return ids_.back().second;
}

json AXNodeCache::windowNodes(std::int32_t pid, std::size_t& nodes) {
    nodes = 0;
    json windows = json::array();
    for (const auto& window : AXUtils::visibleAXWindows(pid)) {
        std::size_t count = 0;
        windows.push_back(nodeTree(window, count));
        nodes += count;
    }
    return windows;
}

std::optional<json> AXNodeCache::nodeTree(const std::string& uuid, std::size_t& nodes) {
    const auto it = elements_.find(uuid);
    if (it == elements_.end()) return std::nullopt;
    const AXUIElement element = it->second;
    return nodeTree(element, nodes);
}

json AXNodeCache::nodeTree(const AXUIElement& root, std::size_t& nodes) {
    struct Collected {
        AXUIElement element;
        json node;
        std::vector<std::size_t> children;  // list positions, in the order linked
    };
    std::vector<Collected> list;
    std::vector<AXUIElement> met{root};
    std::vector<std::pair<AXUIElement, std::size_t>> stack{{root, 0}};  // with its parent's position
    std::vector<std::size_t> parents;
    while (!stack.empty() && list.size() < maximumNodes) {
        auto [element, parent] = stack.back();
        stack.pop_back();
        const auto children = AXUtils::children(element);
        for (const auto& child : children) {
            if (std::find(met.begin(), met.end(), child) != met.end()) continue;
            met.push_back(child);
            uuidOf(child);
            stack.emplace_back(child, list.size());
        }
        json node = {{"uuid", uuidOf(element)}};
        const auto text = [&](const char* key, const std::optional<QString>& value) {
            if (value) node[key] = value->toStdString();
        };
        text("id", AXUtils::id(element));
        text("title", AXUtils::title(element));
        text("description", AXUtils::description(element));
        text("role", AXUtils::role(element));
        text("subrole", AXUtils::subrole(element));
        if (const auto url = AXUtils::url(element)) node["url"] = url->toString().toStdString();
        if (const auto frame = AXUtils::bounds(element))
            node["bounds"] = {{frame->x(), frame->y()}, {frame->width(), frame->height()}};
        if (!list.empty()) list[parent].children.push_back(list.size());
        list.push_back({element, std::move(node), {}});
    }
    nodes = list.size();
    // Children come after their parents in the list: the last first, each
    // node complete before its parent takes it.
    for (std::size_t i = list.size(); i-- > 0;) {
        json children = json::array();
        for (const std::size_t child : list[i].children) children.push_back(std::move(list[child].node));
        list[i].node["children"] = std::move(children);
    }
    return list.empty() ? json::object() : std::move(list.front().node);
}

}  // namespace tavrinox::extensionapi
