#pragma once

#include <QIcon>
#include <QPainterPath>
#include <QString>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QVariantAnimation;

namespace tavrinox {

// Plays one of the app's named animations once over its own bounds:
// "like" (a heart that pops with a burst) and "draw" (a pen stroke that
// draws itself). An unknown name plays nothing and finishes at once.
class AnimationView : public QWidget {
public:
    static constexpr int durationMs = 700;

    AnimationView(QString animation, QWidget* parent = nullptr);

    // Starts from the beginning; `finished` runs once it ends.
    void play(std::function<void()> finished = {});

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString animation_;
    QVariantAnimation* player_;
    std::function<void()> finished_;
};

// A heart filling `box`, point down.
QPainterPath heartPath(const QRectF& box);

// The like control's heart.
QIcon likeIcon();

// Plays "like" over `button`: its icon is set aside while the animation
// runs and put back after it.
void playLikeAnimation(QAbstractButton* button);

}  // namespace tavrinox
