#pragma once

#include <QProxyStyle>

class QApplication;

namespace tavrinox {

// The rules every control of the app follows, whoever makes it: no button
// and no text field draws a focus ring (keyboard focus still works). The
// base style stays the one Qt chose.
class AppControlStyle : public QProxyStyle {
public:
    AppControlStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
};

// Installs AppControlStyle as the application's style. Main thread, once
// the application object exists.
void installAppControlRules(QApplication& app);

}  // namespace tavrinox
