#pragma once

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <memory>
#include <vector>

#include "ui/LayerViews.h"

namespace tavrinox {

// The playback pill: a diagonal gradient from (104, 137, 255) to
// (255, 104, 186), corners half its height.
class PlaybackIndicator : public GradientCapsule {
    Q_OBJECT
public:
    static const QColor fromColor;
    static const QColor toColor;
    explicit PlaybackIndicator(QWidget* parent = nullptr);
};

// What a gradient layer shows, with the running animations under their
// keys. Points are in the unit square with y up: (0, 0) is the lower-left
// corner.
class RingGradientLayer : public QObject {
    Q_OBJECT
public:
    QPointF startPoint{0, 0};
    QPointF endPoint{1, 1};
    std::vector<QColor> colors;

    // A previous animation under the key is stopped first. The layer owns
    // the animation and starts it.
    void addAnimation(QVariantAnimation* animation, const QString& key);
    QVariantAnimation* animation(const QString& key) const;
    void removeAllAnimations();

signals:
    void changed();

private:
    QHash<QString, QPointer<QVariantAnimation>> animations_;
};

// The gradient ring around the search field. A sweep moves the gradient's
// ends round the ring in a second while its first colour pulses to violet
// and back.
class MnemixSearchRingView : public QWidget {
    Q_OBJECT
public:
    static constexpr char progressKey[] = "progress";
    static constexpr int sweepMilliseconds = 1000;
    static const QColor firstColor;
    static const QColor secondColor;
    static const QColor sweepColor;

    explicit MnemixSearchRingView(QWidget* parent = nullptr);

    // Made on first use.
    RingGradientLayer* gradientLayer();

    // One sweep, or sweeps without end. A running endless sweep is left
    // alone by another endless one; anything else replaces what runs.
    void animate(bool repeating);
    // Stops every sweep.
    void stopAnimating() { gradientLayer()->removeAllAnimations(); }

    // The gradient's state `progress` (0…1) through a sweep.
    static void applySweep(RingGradientLayer& layer, double progress);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<RingGradientLayer> gradientLayer_;
};

}  // namespace tavrinox
