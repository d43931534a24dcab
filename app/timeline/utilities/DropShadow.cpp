#include "timeline/utilities/DropShadow.h"

#include <QEvent>
#include <QPainter>
#include <cmath>

#include "ui/LayerViews.h"

namespace tavrinox {

namespace {

// Room around the view for the blur to fade out in.
constexpr int kMargin = 3 * static_cast<int>(DropShadow::radius / 2) + 2;
constexpr const char* kShadowProperty = "pilvarDropShadow";

}  // namespace

class DropShadowView : public QWidget {
public:
    explicit DropShadowView(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    // The picture is made at the next paint: a layout resizes a view many
    // times before it is drawn, and a hidden view needs none.
    void setShape(QSize size, const std::optional<QPainterPath>& path) {
        QPainterPath shape;
        if (path)
            shape = *path;
        else
            shape.addRect(QRectF(QPointF(0, 0), QSizeF(size)));
        if (size == size_ && shape == shape_) return;
        size_ = size;
        shape_ = shape;
        image_ = QImage();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull()) render();
        QPainter p(this);
        p.drawImage(0, 0, image_);
    }

private:
    QSize size_;
    QPainterPath shape_;
    QImage image_;

    void render() {
        QImage sharp(size_ + QSize(2 * kMargin, 2 * kMargin), QImage::Format_ARGB32_Premultiplied);
        sharp.fill(Qt::transparent);
        {
            QPainter p(&sharp);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(kMargin, kMargin);
            p.fillPath(shape_, QColor(0, 0, 0, static_cast<int>(std::lround(255 * DropShadow::opacity))));
        }
        // A layer's shadow radius is about twice the blur's deviation.
        image_ = BlurredBackgroundView::filtered(sharp, DropShadow::radius / 2, 1.0);
    }
};

DropShadow::DropShadow(QWidget* view) : QObject(view), view_(view) {
    view_->installEventFilter(this);
    follow();
}

DropShadow::~DropShadow() {
    if (shadow_) shadow_->deleteLater();
}

void DropShadow::setShadowPath(std::optional<QPainterPath> path) {
    path_ = std::move(path);
    follow();
}

QWidget* DropShadow::shadowView() const {
    return shadow_;
}

bool DropShadow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ParentChange:
            case QEvent::ZOrderChange:
                follow();
                break;
            default:
                break;
        }
    }
    return false;
}

void DropShadow::follow() {
    QWidget* parent = view_->isWindow() ? nullptr : view_->parentWidget();
    if (!parent) {
        if (shadow_) shadow_->deleteLater();
        return;
    }
    if (!shadow_ || shadow_->parentWidget() != parent) {
        if (shadow_) shadow_->deleteLater();
        shadow_ = new DropShadowView(parent);
    }
    shadow_->setShape(view_->size(), path_);
    shadow_->setGeometry(view_->geometry()
                             .adjusted(-kMargin, -kMargin, kMargin, kMargin)
                             .translated(0, static_cast<int>(offsetDown)));
    shadow_->setVisible(view_->isVisibleTo(parent));
    // stackUnder sends the view a ZOrderChange; only restack when needed.
    const QObjectList& siblings = parent->children();
    if (siblings.indexOf(shadow_) != siblings.indexOf(view_) - 1) shadow_->stackUnder(view_);
}

DropShadow* applyDropShadow(QWidget* view) {
    if (auto* existing = view->property(kShadowProperty).value<QObject*>())
        return static_cast<DropShadow*>(existing);
    auto* shadow = new DropShadow(view);
    view->setProperty(kShadowProperty, QVariant::fromValue<QObject*>(shadow));
    return shadow;
}

}  // namespace tavrinox
