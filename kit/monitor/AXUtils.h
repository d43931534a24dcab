#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>
#include <vector>

#include "monitor/WindowMonitor/AXAccess.h"
#include "platform/RunningApplication.h"
#include "platform/atspi/AXObserver.h"

namespace mnemix::monitor {

// Forgiving reads and actions on other applications' accessible elements:
// every failure gives nullopt or an empty list, nothing throws or logs.
// Runs on the caller's thread; an application that does not answer blocks it
// for the messaging time-out.
struct AXUtils {
    static std::optional<AXUIElement> getMenuBar(const AXUIElement& element);
    // The first child (the menu of a menu-bar item).
    static std::optional<AXUIElement> getMenu(const AXUIElement& element);
    static std::vector<AXUIElement> getMenuItems(const AXUIElement& element);

    static std::optional<QString> title(const AXUIElement& element);
    static std::optional<QString> id(const AXUIElement& element);
    static std::optional<QString> description(const AXUIElement& element);
    static std::optional<QString> role(const AXUIElement& element);
    static std::optional<QString> subrole(const AXUIElement& element);
    static std::optional<QUrl> url(const AXUIElement& element);
    static std::optional<QString> getMarkChar(const AXUIElement& element);
    static std::vector<AXUIElement> children(const AXUIElement& element);
    static std::optional<QSizeF> size(const AXUIElement& element);
    // Position first; the size is read only when that worked.
    static std::optional<QRectF> bounds(const AXUIElement& element);
    // Every window the application of `pid` exposes, in its order.
    static std::vector<AXUIElement> visibleAXWindows(
        std::int32_t pid, platform::ax::Accessibility& accessibility = platform::ax::Accessibility::shared());

    // The attribute's value as T (any alternative of AXValue, or
    // AXUIElement), nullopt on any failure.
    template <typename T>
    static std::optional<T> axValue(const AXUIElement& element, const QString& attribute) {
        AXValue value;
        if (element.copyAttributeValue(attribute, value) != AXErrorCode::success) return std::nullopt;
        return detail::castAXValue<T>(value);
    }

    // "AXPress"; the result is not looked at.
    static void pressElement(const AXUIElement& element);

    // A menu item's key equivalent: its character and modifier mask.
    static std::optional<QString> getCmdChar(const AXUIElement& element);
    static std::optional<std::uint32_t> getCmdModifiers(const AXUIElement& element);
    // Writes an attribute; the result is not looked at.
    static void setAXValue(const AXUIElement& element, const QString& attribute, const AXValue& value);
    // The window's X window number; 0 when it is none.
    static std::uint32_t cgWindowID(const AXUIElement& window);
    // Mission Control (the "mc" child of the process the table names
    // "com.apple.dock") and the buttons that add a desktop space, one per
    // display. No Linux desktop exposes them: none and empty there.
    // `applications` in the workspace's order; the current ones by default.
    static std::optional<AXUIElement> missionControl(
        std::optional<std::vector<platform::RunningApplication>> applications = std::nullopt,
        platform::ax::Accessibility& accessibility = platform::ax::Accessibility::shared());
    static std::vector<AXUIElement> missionControlAddButtons(
        const std::optional<AXUIElement>& missionControl);
};

}  // namespace mnemix::monitor
