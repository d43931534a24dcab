#include "monitor/AXUtils.h"

namespace mnemix::monitor {

namespace attr = platform::ax::attr;

std::optional<AXUIElement> AXUtils::getMenuBar(const AXUIElement& element) {
    return axValue<AXUIElement>(element, attr::menuBar);
}

std::optional<AXUIElement> AXUtils::getMenu(const AXUIElement& element) {
    auto items = axValue<std::vector<AXUIElement>>(element, attr::children);
    if (!items || items->empty()) return std::nullopt;
    return items->front();
}

std::vector<AXUIElement> AXUtils::getMenuItems(const AXUIElement& element) {
    return children(element);
}

std::vector<AXUIElement> AXUtils::getTopMenuBarItems(const AXUIElement& menuBar) {
    return children(menuBar);
}

std::optional<QString> AXUtils::title(const AXUIElement& element) {
    return axValue<QString>(element, attr::title);
}

std::optional<QString> AXUtils::id(const AXUIElement& element) {
    return axValue<QString>(element, attr::identifier);
}

std::optional<QString> AXUtils::description(const AXUIElement& element) {
    return axValue<QString>(element, attr::description);
}

std::optional<QString> AXUtils::role(const AXUIElement& element) {
    return axValue<QString>(element, attr::role);
}

std::optional<QString> AXUtils::subrole(const AXUIElement& element) {
    return axValue<QString>(element, attr::subrole);
}

std::optional<QUrl> AXUtils::url(const AXUIElement& element) {
    return axValue<QUrl>(element, attr::url);
}

std::optional<QString> AXUtils::getMarkChar(const AXUIElement& element) {
    return axValue<QString>(element, attr::menuItemMarkChar);
}

std::vector<AXUIElement> AXUtils::children(const AXUIElement& element) {
    return axValue<std::vector<AXUIElement>>(element, attr::children).value_or(std::vector<AXUIElement>{});
}

std::optional<QSizeF> AXUtils::size(const AXUIElement& element) {
    return axValue<QSizeF>(element, attr::size);
}

std::optional<QRectF> AXUtils::bounds(const AXUIElement& element) {
    auto position = axValue<QPointF>(element, attr::position);
    if (!position) return std::nullopt;
    auto extent = size(element);
    if (!extent) return std::nullopt;
    return QRectF(*position, *extent);
}

std::vector<AXUIElement> AXUtils::visibleAXWindows(std::int32_t pid,
                                                   platform::ax::Accessibility& accessibility) {
    if (pid <= 0) return {};
    return axValue<std::vector<AXUIElement>>(accessibility.createApplication(pid), attr::windows)
        .value_or(std::vector<AXUIElement>{});
}

void AXUtils::pressElement(const AXUIElement& element) {
    (void)element.performAction(platform::ax::action::press);
}

}  // namespace mnemix::monitor
