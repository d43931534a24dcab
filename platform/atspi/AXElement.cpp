#include "platform/atspi/AXElement.h"

namespace platform::ax {

AXErrorCode AXUIElement::copyAttributeValue(const QString& attribute, AXValue& value) const {
    value = std::monostate{};
    if (!backend_) return AXErrorCode::invalidUIElement;
    return backend_->copyAttributeValue(attribute, value);
}

AXErrorCode AXUIElement::performAction(const QString& action) const {
    return backend_ ? backend_->performAction(action) : AXErrorCode::invalidUIElement;
}

AXErrorCode AXUIElement::setAttributeValue(const QString& attribute, const AXValue& value) const {
    return backend_ ? backend_->setAttributeValue(attribute, value) : AXErrorCode::invalidUIElement;
}

AXErrorCode AXUIElement::replaceText(const AXTextRange& range, const QString& text) const {
    return backend_ ? backend_->replaceText(range, text) : AXErrorCode::invalidUIElement;
}

AXErrorCode AXUIElement::pid(std::int32_t& pid) const {
    return backend_ ? backend_->pid(pid) : AXErrorCode::invalidUIElement;
}

AXErrorCode AXUIElement::windowNumber(std::uint32_t& number) const {
    return backend_ ? backend_->windowNumber(number) : AXErrorCode::invalidUIElement;
}

AXErrorCode AXUIElement::setMessagingTimeout(float seconds) const {
    if (!(seconds >= 0)) return AXErrorCode::illegalArgument;
    return backend_ ? backend_->setMessagingTimeout(seconds) : AXErrorCode::invalidUIElement;
}

QString AXUIElement::printed() const {
    return backend_ ? backend_->printed() : QStringLiteral("<AXUIElement invalid>");
}

bool AXUIElement::operator==(const AXUIElement& other) const {
    if (backend_ == other.backend_) return true;
    if (!backend_ || !other.backend_) return false;
    return backend_->isSame(*other.backend_);
}

}  // namespace platform::ax
