#include "monitor/AXUtils.h"

#include <QFileInfo>

#include "monitor/WorkspaceApplications.h"
#include "platform/x11/AppIdentity.h"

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

std::optional<QString> AXUtils::getCmdChar(const AXUIElement& element) {
    return axValue<QString>(element, attr::menuItemCmdChar);
}

std::optional<std::uint32_t> AXUtils::getCmdModifiers(const AXUIElement& element) {
    auto mask = axValue<double>(element, attr::menuItemCmdModifiers);
    if (!mask || *mask < 0) return std::nullopt;
    return static_cast<std::uint32_t>(*mask);
}

void AXUtils::setAXValue(const AXUIElement& element, const QString& attribute, const AXValue& value) {
    (void)element.setAttributeValue(attribute, value);
}

std::uint32_t AXUtils::cgWindowID(const AXUIElement& window) {
    std::uint32_t number = 0;
    if (window.windowNumber(number) != AXErrorCode::success) return 0;
    return number;
}

namespace {
std::optional<AXUIElement> childWithId(const std::vector<AXUIElement>& children, const char* id) {
    for (const auto& child : children)
        if (AXUtils::id(child) == QString::fromLatin1(id)) return child;
    return std::nullopt;
}
}  // namespace

std::optional<AXUIElement> AXUtils::missionControl(
    std::optional<std::vector<platform::RunningApplication>> applications,
    platform::ax::Accessibility& accessibility) {
    if (!applications) applications = WorkspaceApplications::current();
    for (const auto& app : *applications) {
        const QString own = QString::fromStdString(app.bundleIdentifier.value_or(""));
        const QString executable =
            QFileInfo(QString::fromStdString(app.executableURL.value_or(""))).fileName();
        if (platform::macBundleIdentifier(own, executable).value_or(own) != QLatin1String("com.apple.dock"))
            continue;
        return childWithId(children(accessibility.createApplication(app.processIdentifier)), "mc");
    }
    return std::nullopt;
}

std::vector<AXUIElement> AXUtils::missionControlAddButtons(const std::optional<AXUIElement>& missionControl) {
    std::vector<AXUIElement> buttons;
    if (!missionControl) return buttons;
    for (const auto& display : children(*missionControl)) {
        auto spaces = childWithId(children(display), "mc.spaces");
        if (!spaces) continue;
        if (auto add = childWithId(children(*spaces), "mc.spaces.add")) buttons.push_back(*add);
    }
    return buttons;
}

}  // namespace mnemix::monitor
