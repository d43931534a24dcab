#include "platform/atspi/AXError.h"

namespace platform::ax {

QString axErrorName(std::int32_t code) {
    switch (static_cast<AXErrorCode>(code)) {
        case AXErrorCode::success:
            return QStringLiteral("Success");
        case AXErrorCode::failure:
            return QStringLiteral("Failure");
        case AXErrorCode::illegalArgument:
            return QStringLiteral("IllegalArgument");
        case AXErrorCode::invalidUIElement:
            return QStringLiteral("InvalidUIElement");
        case AXErrorCode::invalidUIElementObserver:
            return QStringLiteral("InvalidUIElementObserver");
        case AXErrorCode::cannotComplete:
            return QStringLiteral("CannotComplete");
        case AXErrorCode::attributeUnsupported:
            return QStringLiteral("AttributeUnsupported");
        case AXErrorCode::actionUnsupported:
            return QStringLiteral("ActionUnsupported");
        case AXErrorCode::notificationUnsupported:
            return QStringLiteral("NotificationUnsupported");
        case AXErrorCode::notImplemented:
            return QStringLiteral("NotImplemented");
        case AXErrorCode::notificationAlreadyRegistered:
            return QStringLiteral("NotificationAlreadyRegistered");
        case AXErrorCode::notificationNotRegistered:
            return QStringLiteral("NotificationNotRegistered");
        case AXErrorCode::apiDisabled:
            return QStringLiteral("APIDisabled");
        case AXErrorCode::noValue:
            return QStringLiteral("NoValue");
        case AXErrorCode::parameterizedAttributeUnsupported:
            return QStringLiteral("ParameterizedAttributeUnsupported");
        case AXErrorCode::notEnoughPrecision:
            return QStringLiteral("NotEnoughPrecision");
    }
    return QStringLiteral("AXError:valueAsString -> ") + QString::number(code);
}

QString axErrorText(std::int32_t code) {
    return QStringLiteral("AXError.") + axErrorName(code);
}

AXError::AXError(std::int32_t code) : code_(code), what_(axErrorText(code).toStdString()) {}

AXErrorCode axErrorFromDBus(const QString& name, const QString& message, bool forAction) {
    const QString text = name.isEmpty() ? message : name;
    auto has = [&](const char* s) { return text.contains(QLatin1String(s), Qt::CaseInsensitive); };
    // The application did not answer within the time-out, or is busy.
    if (has("NoReply") || has("Timeout") || has("TimedOut") || has("timed out") ||
        has("did not receive a reply"))
        return AXErrorCode::cannotComplete;
    // The object or its application is gone.
    if (has("UnknownObject") || has("ServiceUnknown") || has("NameHasNoOwner") || has("Disconnected") ||
        has("defunct") || has("UnknownObjectPath") || has("was not provided by any"))
        return AXErrorCode::invalidUIElement;
    // The object exists but lacks the interface or method.
    if (has("UnknownMethod") || has("UnknownInterface") || has("NotSupported") || has("UnknownProperty") ||
        has("does not implement"))
        return forAction ? AXErrorCode::actionUnsupported : AXErrorCode::attributeUnsupported;
    return AXErrorCode::failure;
}

}  // namespace platform::ax
