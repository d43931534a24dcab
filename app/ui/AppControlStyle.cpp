#include "ui/AppControlStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QStyleOption>
#include <memory>

namespace tavrinox {

namespace {

bool isButtonOrField(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
           (widget && qobject_cast<const QLineEdit*>(widget->parentWidget()));
}

// The option as drawn without keyboard focus.
template <class Option>
std::unique_ptr<Option> withoutFocus(const Option* option) {
    auto copy = std::make_unique<Option>(*option);
    copy->state &= ~QStyle::State_HasFocus;
    return copy;
}

}  // namespace

AppControlStyle::AppControlStyle() : QProxyStyle() {}

void AppControlStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const {
    if (element == PE_FrameFocusRect && isButtonOrField(widget)) return;
    if (option && (option->state & State_HasFocus) && isButtonOrField(widget)) {
        QStyleOption plain(*option);
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option)) {
            auto copy = withoutFocus(frame);
            QProxyStyle::drawPrimitive(element, copy.get(), painter, widget);
            return;
        }
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            auto copy = withoutFocus(button);
            QProxyStyle::drawPrimitive(element, copy.get(), painter, widget);
            return;
        }
        plain.state &= ~State_HasFocus;
        QProxyStyle::drawPrimitive(element, &plain, painter, widget);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void AppControlStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
    if (option && (option->state & State_HasFocus) && isButtonOrField(widget)) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            auto copy = withoutFocus(button);
            QProxyStyle::drawControl(element, copy.get(), painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void AppControlStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                         QPainter* painter, const QWidget* widget) const {
    if (option && (option->state & State_HasFocus) && isButtonOrField(widget)) {
        if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
            auto copy = withoutFocus(tool);
            QProxyStyle::drawComplexControl(control, copy.get(), painter, widget);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

void installAppControlRules(QApplication&) {
    // The application takes ownership of its style.
    QApplication::setStyle(new AppControlStyle());
}

}  // namespace tavrinox
