#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "platform/atspi/AXError.h"

namespace platform::ax {

class AXUIElement;

// A range of text in UTF-16 code units, as "AXSelectedTextRange" counts.
struct AXTextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    bool operator==(const AXTextRange&) const = default;
};

// One attribute value as the accessibility layer hands it out. Positions and
// sizes are in screen pixels, origin at the main screen's top-left, y down.
using AXValue = std::variant<std::monostate, QString, double, bool, QPointF, QSizeF, QUrl,
                             std::shared_ptr<const AXUIElement>, std::vector<AXUIElement>, AXTextRange>;

// What one element does; the AT-SPI implementation talks to the
// application, tests supply their own.
class ElementBackend {
public:
    virtual ~ElementBackend() = default;
    // success with the value, noValue, or the failure.
    virtual AXErrorCode copyAttributeValue(const QString& attribute, AXValue& value) const = 0;
    virtual AXErrorCode performAction(const QString& action) = 0;
    // Writes "AXValue" (text) or "AXSelectedTextRange" (a range).
    virtual AXErrorCode setAttributeValue(const QString& attribute, const AXValue& value) {
        (void)attribute;
        (void)value;
        return AXErrorCode::attributeUnsupported;
    }
    // Replaces a range of the element's text (UTF-16 units) and leaves the
    // rest alone.
    virtual AXErrorCode replaceText(const AXTextRange& range, const QString& text) {
        (void)range;
        (void)text;
        return AXErrorCode::attributeUnsupported;
    }
    virtual AXErrorCode pid(std::int32_t& pid) const = 0;
    // The X window number of a window element.
    virtual AXErrorCode windowNumber(std::uint32_t& number) const = 0;
    // Bounds how long one call to the element's application may block.
    virtual AXErrorCode setMessagingTimeout(float seconds) = 0;
    // The element's printed form in log lines.
    virtual QString printed() const = 0;
    // Same object of the same application.
    virtual bool isSame(const ElementBackend& other) const { return this == &other; }
};

// A handle of one accessible object of some application. Copies share the
// object; an empty handle answers invalidUIElement.
class AXUIElement {
public:
    AXUIElement() = default;
    explicit AXUIElement(std::shared_ptr<ElementBackend> backend) : backend_(std::move(backend)) {}

    bool isValid() const { return backend_ != nullptr; }
    ElementBackend* backend() const { return backend_.get(); }

    AXErrorCode copyAttributeValue(const QString& attribute, AXValue& value) const;
    AXErrorCode performAction(const QString& action) const;
    AXErrorCode setAttributeValue(const QString& attribute, const AXValue& value) const;
    AXErrorCode replaceText(const AXTextRange& range, const QString& text) const;
    AXErrorCode pid(std::int32_t& pid) const;
    AXErrorCode windowNumber(std::uint32_t& number) const;
    AXErrorCode setMessagingTimeout(float seconds) const;
    QString printed() const;

    bool operator==(const AXUIElement& other) const;

private:
    std::shared_ptr<ElementBackend> backend_;
};

// Attribute and action names callers use.
namespace attr {
inline const QString role = QStringLiteral("AXRole");
inline const QString subrole = QStringLiteral("AXSubrole");
inline const QString roleDescription = QStringLiteral("AXRoleDescription");
inline const QString title = QStringLiteral("AXTitle");
inline const QString description = QStringLiteral("AXDescription");
inline const QString help = QStringLiteral("AXHelp");
inline const QString identifier = QStringLiteral("AXIdentifier");
inline const QString position = QStringLiteral("AXPosition");
inline const QString size = QStringLiteral("AXSize");
inline const QString children = QStringLiteral("AXChildren");
inline const QString parent = QStringLiteral("AXParent");
inline const QString windows = QStringLiteral("AXWindows");
inline const QString mainWindow = QStringLiteral("AXMainWindow");
inline const QString focusedWindow = QStringLiteral("AXFocusedWindow");
inline const QString focusedUIElement = QStringLiteral("AXFocusedUIElement");
inline const QString menuBar = QStringLiteral("AXMenuBar");
inline const QString url = QStringLiteral("AXURL");
inline const QString document = QStringLiteral("AXDocument");
inline const QString menuItemMarkChar = QStringLiteral("AXMenuItemMarkChar");
inline const QString menuItemCmdChar = QStringLiteral("AXMenuItemCmdChar");
// The macOS menu-item modifier mask: Shift 1, Option 2, Control 4, no
// Command 8 (Command is implied; Linux's Ctrl stands for it).
inline const QString menuItemCmdModifiers = QStringLiteral("AXMenuItemCmdModifiers");
inline const QString minimized = QStringLiteral("AXMinimized");
inline const QString enabled = QStringLiteral("AXEnabled");
inline const QString focused = QStringLiteral("AXFocused");
inline const QString value = QStringLiteral("AXValue");
inline const QString selectedTextRange = QStringLiteral("AXSelectedTextRange");
inline const QString selectedText = QStringLiteral("AXSelectedText");
inline const QString insertionPointLineNumber = QStringLiteral("AXInsertionPointLineNumber");
inline const QString isEditable = QStringLiteral("AXIsEditable");
inline const QString manualAccessibility = QStringLiteral("AXManualAccessibility");
inline const QString enhancedUserInterface = QStringLiteral("AXEnhancedUserInterface");
}  // namespace attr

namespace action {
inline const QString press = QStringLiteral("AXPress");
}

}  // namespace platform::ax
