#include "common/views/ViewLayout.h"

#include <QEvent>

namespace mnemix {

ViewConstraint::ViewConstraint(QWidget* view, Kind kind)
    : QObject(view->parentWidget()), view_(view), kind_(kind) {
    view->parentWidget()->installEventFilter(this);
    view->installEventFilter(this);
    // A rule for a view that is gone has nothing left to do.
    connect(view, &QObject::destroyed, this, &QObject::deleteLater);
    apply();
}

void ViewConstraint::apply() {
    if (!view_ || view_->parentWidget() != parent()) return;
    const QRect bounds = view_->parentWidget()->rect();
    switch (kind_) {
        case Kind::fill:
            view_->setGeometry(bounds);
            break;
        case Kind::center: {
            QRect frame(QPoint(), view_->size());
            frame.moveCenter(bounds.center());
            view_->move(frame.topLeft());
            break;
        }
    }
}

bool ViewConstraint::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && (watched == parent() || kind_ == Kind::center)) apply();
    return QObject::eventFilter(watched, event);
}

void insertAutoLayoutSubviewBelow(QWidget* view, QWidget* sibling) {
    view->setParent(sibling->parentWidget());
    view->stackUnder(sibling);
    view->show();
}

void insertAutoLayoutSubviewAbove(QWidget* view, QWidget* sibling) {
    view->setParent(sibling->parentWidget());
    view->stackUnder(sibling);
    sibling->stackUnder(view);
    view->show();
}

std::vector<ViewConstraint*> constraints(const QWidget* view) {
    const auto found = view->findChildren<ViewConstraint*>(Qt::FindDirectChildrenOnly);
    return {found.begin(), found.end()};
}

void removeAllConstraints(QWidget* view) {
    for (auto* constraint : constraints(view)) delete constraint;
}

namespace {

// One rule of a kind per view: applying a helper again changes nothing.
void addRule(QWidget* view, ViewConstraint::Kind kind) {
    QWidget* parent = view->parentWidget();
    if (!parent) return;
    for (auto* rule : constraints(parent))
        if (rule->view() == view && rule->kind() == kind) {
            rule->apply();
            return;
        }
    new ViewConstraint(view, kind);
}

}  // namespace

void fillSuperview(QWidget* view) {
    addRule(view, ViewConstraint::Kind::fill);
}

void centerInSuperview(QWidget* view) {
    addRule(view, ViewConstraint::Kind::center);
}

}  // namespace mnemix
