#pragma once

#include <QString>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/atspi/AXElement.h"

namespace mnemix {

using platform::ax::AXError;
using platform::ax::AXErrorCode;
using platform::ax::AXUIElement;
using platform::ax::AXValue;

// A value of an attribute that is not of the kind the caller asked for.
class AXFail : public std::exception {
public:
    enum class Case { cannotCast };
    static AXFail cannotCast(const QString& attribute) {
        return AXFail(Case::cannotCast, QStringLiteral("cannot cast ") + attribute);
    }
    Case kind() const { return kind_; }
    const QString& text() const { return text_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    AXFail(Case kind, QString text) : kind_(kind), text_(std::move(text)), what_(text_.toStdString()) {}
    Case kind_;
    QString text_;
    std::string what_;
};

namespace detail {
// The value as T, or nullopt when it is of another kind.
template <typename T>
std::optional<T> castAXValue(const AXValue& value) {
    if constexpr (std::is_same_v<T, AXUIElement>) {
        if (auto* e = std::get_if<std::shared_ptr<const AXUIElement>>(&value); e && *e) return **e;
        return std::nullopt;
    } else {
        if (auto* v = std::get_if<T>(&value)) return *v;
        return std::nullopt;
    }
}
}  // namespace detail

// The value of `attribute`, as text (QString), list of elements
// (std::vector<AXUIElement>) or element (AXUIElement). nullopt when the
// attribute has no value. Otherwise a failed read throws its AXError, a value
// of another kind AXFail::cannotCast; in silent mode every failure but "no
// value" becomes cannotCast.
template <typename T>
std::optional<T> getAttribute(const AXUIElement& element, const QString& attribute, bool silent = false) {
    AXValue value;
    const AXErrorCode rc = element.copyAttributeValue(attribute, value);
    if (rc == AXErrorCode::noValue) return std::nullopt;
    if (!silent && rc != AXErrorCode::success) throw AXError(rc);
    if (rc == AXErrorCode::success)
        if (auto cast = detail::castAXValue<T>(value)) return cast;
    throw AXFail::cannotCast(attribute);
}

// The X window number of a window element. Throws the AXError of a failed
// lookup after printing and logging what was asked.
std::uint32_t cgWindowId(const AXUIElement& element);

// "AXRole=..., AXTitle=..." over the role, subrole, role description, title,
// description, help and identifier that have non-empty text values.
QString axSummary(const AXUIElement& element);

// Appends the element's summary, indented by `depth`, and those of all its
// descendants, one line each.
void dumpTree(const AXUIElement& element, int depth, QString& into);

}  // namespace mnemix
