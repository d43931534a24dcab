#include "ui/GradientViews.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrinox {
namespace {

// Keyframes at equal distances through the sweep, linearly between them.
template <typename T, typename Mix>
T keyframe(const std::vector<T>& values, double progress, Mix mix) {
    const double at = std::clamp(progress, 0.0, 1.0) * static_cast<double>(values.size() - 1);
    const auto i = std::min(static_cast<std::size_t>(at), values.size() - 2);
    return mix(values[i], values[i + 1], at - static_cast<double>(i));
}

QPointF mixPoints(QPointF a, QPointF b, double f) {
    return a + (b - a) * f;
}

QColor mixColors(const QColor& a, const QColor& b, double f) {
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * f),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * f),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * f));
}

// A unit-square point (y up) inside `bounds` (y down).
QPointF inBounds(const QRectF& bounds, QPointF unit) {
    return {bounds.left() + unit.x() * bounds.width(), bounds.top() + (1 - unit.y()) * bounds.height()};
}

}  // namespace

const QColor PlaybackIndicator::fromColor(104, 137, 255);
const QColor PlaybackIndicator::toColor(255, 104, 186);

PlaybackIndicator::PlaybackIndicator(QWidget* parent) : GradientCapsule(parent) {
    setColors({fromColor, toColor});
}

void RingGradientLayer::addAnimation(QVariantAnimation* animation, const QString& key) {
    if (QVariantAnimation* old = animations_.value(key)) {
        old->stop();
        old->deleteLater();
    }
    animation->setParent(this);
    animations_.insert(key, animation);
    connect(animation, &QVariantAnimation::finished, this, [this, key, animation] {
        // A finished sweep leaves the layer.
        if (animations_.value(key) == animation) animations_.remove(key);
        animation->deleteLater();
    });
    animation->start();
}

QVariantAnimation* RingGradientLayer::animation(const QString& key) const {
    return animations_.value(key);
}

void RingGradientLayer::removeAllAnimations() {
    const auto running = std::exchange(animations_, {});
    for (const QPointer<QVariantAnimation>& animation : running) {
        if (!animation) continue;
        animation->disconnect(this);
        animation->stop();
        animation->deleteLater();
    }
    MnemixSearchRingView::applySweep(*this, 0);
    emit changed();
}

const QColor MnemixSearchRingView::firstColor(64, 209, 255);
const QColor MnemixSearchRingView::secondColor(124, 247, 158);
const QColor MnemixSearchRingView::sweepColor(142, 90, 247);

MnemixSearchRingView::MnemixSearchRingView(QWidget* parent) : QWidget(parent) {
    gradientLayer();
}

RingGradientLayer* MnemixSearchRingView::gradientLayer() {
    if (!gradientLayer_) {
        gradientLayer_ = std::make_unique<RingGradientLayer>();
        applySweep(*gradientLayer_, 0);
        connect(gradientLayer_.get(), &RingGradientLayer::changed, this, qOverload<>(&QWidget::update));
    }
    return gradientLayer_.get();
}

void MnemixSearchRingView::applySweep(RingGradientLayer& layer, double progress) {
    static const std::vector<QPointF> starts{{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};
    static const std::vector<QPointF> ends{{1, 1}, {1, 0}, {0, 0}, {0, 1}, {1, 1}};
    static const std::vector<QColor> firsts{firstColor, sweepColor, firstColor};
    layer.startPoint = keyframe(starts, progress, mixPoints);
    layer.endPoint = keyframe(ends, progress, mixPoints);
    layer.colors = {keyframe(firsts, progress, mixColors), secondColor};
}

void MnemixSearchRingView::animate(bool repeating) {
    RingGradientLayer* layer = gradientLayer();
    if (QVariantAnimation* running = layer->animation(QLatin1String(progressKey))) {
        if (repeating && running->loopCount() == -1) return;
        layer->removeAllAnimations();
    }
    auto* sweep = new QVariantAnimation;
    sweep->setStartValue(0.0);
    sweep->setEndValue(1.0);
    sweep->setDuration(sweepMilliseconds);
    sweep->setLoopCount(repeating ? -1 : 1);
    connect(sweep, &QVariantAnimation::valueChanged, layer, [layer](const QVariant& value) {
        applySweep(*layer, value.toDouble());
        emit layer->changed();
    });
    layer->addAnimation(sweep, QLatin1String(progressKey));
}

void MnemixSearchRingView::paintEvent(QPaintEvent*) {
    const RingGradientLayer* layer = gradientLayer();
    if (layer->colors.size() < 2) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    QLinearGradient gradient(inBounds(bounds, layer->startPoint), inBounds(bounds, layer->endPoint));
    gradient.setColorAt(0, layer->colors[0]);
    gradient.setColorAt(1, layer->colors[1]);
    QPainterPath path;
    const double radius = bounds.height() / 2;
    path.addRoundedRect(bounds, radius, radius);
    painter.fillPath(path, gradient);
}

}  // namespace tavrinox
