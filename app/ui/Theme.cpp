#include "ui/Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QWidget>
#include <algorithm>

namespace tavrinox {

QPalette appearancePalette(Appearance appearance) {
    QPalette palette;
    if (appearance == Appearance::dark) {
        const QColor window(38, 38, 42), base(30, 30, 33), text(236, 236, 238), button(58, 58, 64);
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::AlternateBase, window);
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::Button, button);
        palette.setColor(QPalette::ButtonText, text);
        palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 156));
        palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 126));
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 126));
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 126));
    } else {
        const QColor window(236, 236, 236), base(Qt::white), text(28, 28, 30), button(246, 246, 246);
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::AlternateBase, QColor(245, 245, 245));
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::Button, button);
        palette.setColor(QPalette::ButtonText, text);
        palette.setColor(QPalette::PlaceholderText, QColor(140, 140, 146));
        palette.setColor(QPalette::Highlight, QColor(0, 122, 255));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(160, 160, 164));
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(160, 160, 164));
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(160, 160, 164));
    }
    return palette;
}

void applyAppearance(QWidget* widget, Appearance appearance) {
    if (!widget) return;
    widget->setPalette(appearancePalette(appearance));
    widget->setAutoFillBackground(true);
}

Appearance appearanceOf(const QWidget* widget) {
    const QColor window =
        widget ? widget->palette().color(QPalette::Window) : QApplication::palette().color(QPalette::Window);
    return window.lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
}

QFont systemFont(double points, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(std::max(1, static_cast<int>(points + 0.5)));
    font.setWeight(weight);
    return font;
}

QFont fixedPitchFont(double points) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(std::max(1, static_cast<int>(points + 0.5)));
    return font;
}

QColor systemTextColor(const QWidget* widget) {
    return (widget ? widget->palette() : QApplication::palette()).color(QPalette::WindowText);
}

QColor textBackgroundColor(const QWidget* widget) {
    return (widget ? widget->palette() : QApplication::palette()).color(QPalette::Base);
}

std::optional<QColor> namedColor(std::string_view name) {
    if (name == "tagging-field-placeholder") return QColor(142, 142, 147);
    return std::nullopt;
}

QColor popoverBackground() {
    return QColor(54, 54, 60);
}

}  // namespace tavrinox
