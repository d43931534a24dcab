#pragma once

// libatspi stays inside platform/atspi: this header is for its sources only.

#include <atspi/atspi.h>

#include <QLoggingCategory>
#include <QRectF>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "platform/atspi/AXElement.h"

namespace platform::ax {
Q_DECLARE_LOGGING_CATEGORY(lcAtspi)
}

namespace platform::ax::detail {

struct GObjectUnref {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using AccessiblePtr = GObjectPtr<AtspiAccessible>;

inline AccessiblePtr retained(AtspiAccessible* accessible) {
    return AccessiblePtr(accessible ? static_cast<AtspiAccessible*>(g_object_ref(accessible)) : nullptr);
}

// Owns the GError a call fills in.
class GErrorSlot {
public:
    GErrorSlot() = default;
    ~GErrorSlot() { reset(); }
    GErrorSlot(const GErrorSlot&) = delete;
    GErrorSlot& operator=(const GErrorSlot&) = delete;
    GError** out() {
        reset();
        return &error_;
    }
    explicit operator bool() const { return error_ != nullptr; }
    QString message() const { return error_ ? QString::fromUtf8(error_->message) : QString(); }
    AXErrorCode code(bool forAction = false) const;
    void reset() {
        if (error_) g_error_free(error_);
        error_ = nullptr;
    }

private:
    GError* error_ = nullptr;
};

// A gchar* from libatspi as text; frees it.
QString takeText(gchar* text);

bool isWindowRole(AtspiRole role);
QString axRoleName(AtspiRole role, std::optional<AtspiRole> parentRole);
std::optional<QString> axSubroleName(AtspiRole role);

// Reads shared by the element and the observer.
AXErrorCode roleOf(AtspiAccessible* accessible, AtspiRole& role);
AXErrorCode extentsOf(AtspiAccessible* accessible, QRectF& extents);
AXErrorCode hasState(AtspiAccessible* accessible, AtspiStateType state, bool& has);
AXErrorCode childrenOf(AtspiAccessible* accessible, std::vector<AccessiblePtr>& children);
// The application's top-level windows that are not hidden (minimised ones
// stay), in the application's order.
AXErrorCode windowsOf(AtspiAccessible* application, std::vector<AccessiblePtr>& windows);
// The application object of `pid` on the accessibility bus; cannotComplete
// when the process has none (yet).
AXErrorCode applicationOf(std::int32_t pid, AccessiblePtr& application);
bool sameObject(AtspiAccessible* a, AtspiAccessible* b);
QString printedForm(AtspiAccessible* accessible);

// One accessible object, or the application of a pid resolved on use.
class AtspiElement : public ElementBackend {
public:
    explicit AtspiElement(AccessiblePtr accessible) : accessible_(std::move(accessible)) {}
    static std::shared_ptr<AtspiElement> application(std::int32_t pid);

    AXErrorCode copyAttributeValue(const QString& attribute, AXValue& value) const override;
    AXErrorCode performAction(const QString& action) override;
    AXErrorCode setAttributeValue(const QString& attribute, const AXValue& value) override;
    AXErrorCode replaceText(const AXTextRange& range, const QString& text) override;
    AXErrorCode pid(std::int32_t& pid) const override;
    AXErrorCode windowNumber(std::uint32_t& number) const override;
    AXErrorCode setMessagingTimeout(float seconds) override;
    QString printed() const override;
    bool isSame(const ElementBackend& other) const override;

    // The object, resolving the application of a pid first; null with the
    // reason in `error`.
    AtspiAccessible* resolve(AXErrorCode& error) const;

private:
    AXErrorCode read(AtspiAccessible* accessible, const QString& attribute, AXValue& value) const;
    // A failure that means the object is gone drops a resolved application.
    AXErrorCode settle(AXErrorCode code) const;

    mutable AccessiblePtr accessible_;
    std::int32_t applicationPid_ = 0;  // set for an application resolved on use
};

AXUIElement makeElement(AtspiAccessible* accessible);

}  // namespace platform::ax::detail
