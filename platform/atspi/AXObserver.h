#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/atspi/AXElement.h"

namespace platform::ax {

// Notification names callers register.
namespace notification {
inline const QString windowCreated = QStringLiteral("AXWindowCreated");
inline const QString mainWindowChanged = QStringLiteral("AXMainWindowChanged");
inline const QString focusedWindowChanged = QStringLiteral("AXFocusedWindowChanged");
inline const QString windowResized = QStringLiteral("AXWindowResized");
inline const QString windowMoved = QStringLiteral("AXWindowMoved");
inline const QString uiElementDestroyed = QStringLiteral("AXUIElementDestroyed");
inline const QString titleChanged = QStringLiteral("AXTitleChanged");
inline const QString windowMiniaturized = QStringLiteral("AXWindowMiniaturized");
inline const QString windowDeminiaturized = QStringLiteral("AXWindowDeminiaturized");
}  // namespace notification

class AXObserver;

// Called on the main thread with the observer, the element the notification
// is about, its name and the context given when it was added.
using AXObserverCallback = std::function<void(AXObserver& observer, const AXUIElement& element,
                                              const QString& notification, void* context)>;

// Watches one process. Notifications flow only while the event source is
// installed, and only on the main thread.
class AXObserver {
public:
    virtual ~AXObserver() = default;
    virtual AXErrorCode addNotification(const AXUIElement& element, const QString& notification,
                                        void* context) = 0;
    virtual AXErrorCode removeNotification(const AXUIElement& element, const QString& notification) = 0;
    virtual void addEventSource() = 0;
    virtual void removeEventSource() = 0;
    virtual bool hasEventSource() const = 0;
};

// The accessibility interface of the session. `shared()` is the AT-SPI one;
// tests hand their own to the code they drive.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    // True when the accessibility bus is reachable. Without it every call
    // fails with apiDisabled and callers take their no-permission path.
    virtual bool isProcessTrusted() = 0;
    // The application element of `pid`; made at once, resolved on use.
    virtual AXUIElement createApplication(std::int32_t pid) = 0;
    virtual AXErrorCode createObserver(std::int32_t pid, AXObserverCallback callback,
                                       std::unique_ptr<AXObserver>& observer) = 0;

    static Accessibility& shared();
};

}  // namespace platform::ax
