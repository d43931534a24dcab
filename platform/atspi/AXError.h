#pragma once

#include <QString>
#include <cstdint>
#include <exception>
#include <string>

namespace platform::ax {

// Result codes of the accessibility layer, with the values callers compare
// against. AT-SPI and D-Bus failures are mapped onto them (axErrorFromDBus).
enum class AXErrorCode : std::int32_t {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202,
    invalidUIElementObserver = -25203,
    cannotComplete = -25204,
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    notificationUnsupported = -25207,
    notImplemented = -25208,
    notificationAlreadyRegistered = -25209,
    notificationNotRegistered = -25210,
    apiDisabled = -25211,
    noValue = -25212,
    parameterizedAttributeUnsupported = -25213,
    notEnoughPrecision = -25214,
};

// "Success", "CannotComplete" ...; an unknown code gives
// "AXError:valueAsString -> <code>".
QString axErrorName(std::int32_t code);
inline QString axErrorName(AXErrorCode code) {
    return axErrorName(static_cast<std::int32_t>(code));
}
// "AXError." followed by the name.
QString axErrorText(std::int32_t code);
inline QString axErrorText(AXErrorCode code) {
    return axErrorText(static_cast<std::int32_t>(code));
}

// A failed accessibility call as a thrown error.
class AXError : public std::exception {
public:
    explicit AXError(AXErrorCode code) : AXError(static_cast<std::int32_t>(code)) {}
    explicit AXError(std::int32_t code);
    AXErrorCode code() const { return static_cast<AXErrorCode>(code_); }
    QString text() const { return axErrorText(code_); }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::int32_t code_;
    std::string what_;
};

// What a failed D-Bus call to an accessible application means for its
// caller. `name` is the D-Bus error name when known, `message` its text
// (libatspi often only hands over the text, which then names the error).
// `forAction` picks ActionUnsupported over AttributeUnsupported when the
// object lacks the interface.
AXErrorCode axErrorFromDBus(const QString& name, const QString& message, bool forAction = false);

}  // namespace platform::ax
