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
    static std::vector<AXUIElement> getTopMenuBarItems(const AXUIElement& menuBar);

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
};

}  // namespace mnemix::monitor
