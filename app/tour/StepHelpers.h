#pragma once

#include <QWidget>
#include <type_traits>
#include <utility>

#include "tour/TourStep.h"

// What the steps' files share: calls of targets that may be absent, the
// popover's texts and points of views on screen. Main thread.
namespace tavrinox::tourstep {

template <typename F, typename... A>
auto call(const F& f, A&&... args) {
    using R = decltype(f(std::forward<A>(args)...));
    if constexpr (std::is_void_v<R>) {
        if (f) f(std::forward<A>(args)...);
    } else {
        return f ? f(std::forward<A>(args)...) : R{};
    }
}

inline void setTexts(TourStep& step, const QString& title, const QString& text) {
    step.stepController()->hintLabel->setText(title);
    step.stepController()->descriptionLabel->setText(text);
}

inline QPoint at(QWidget* view, double x, double y) {
    return view->mapToGlobal(QPoint(int(x), int(y)));
}

inline bool shown(QWidget* window) {
    return window && window->isVisible();
}

// The widget of `view`'s children that holds `inner` (itself when a child).
inline QWidget* childHolding(QWidget* view, QWidget* inner) {
    while (inner && inner->parentWidget() != view) inner = inner->parentWidget();
    return inner;
}

}  // namespace tavrinox::tourstep
