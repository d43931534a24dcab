#include "tags/crop/AnimationView.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <cmath>

#include "tags/crop/DrawView.h"

namespace tavrinox {

namespace {

const QColor likeRed = QColor(236, 64, 92);

// Pops past full size, settles, then fades over the last quarter.
void paintLike(QPainter& painter, const QRectF& bounds, double t) {
    const double side = std::min(bounds.width(), bounds.height());
    const double grow = t < 0.4 ? 0.3 + 0.9 * t / 0.4 : 1.2 - 0.2 * std::min(1.0, (t - 0.4) / 0.2);
    const double alpha = t < 0.75 ? 1.0 : std::max(0.0, 1.0 - (t - 0.75) / 0.25);
    painter.setOpacity(alpha);
    const double heart = side * 0.7 * grow;
    QRectF box(0, 0, heart, heart);
    box.moveCenter(bounds.center());
    painter.fillPath(heartPath(box), likeRed);
    // The burst: dots flying out while the heart pops.
    if (t > 0.2 && t < 0.8) {
        const double spread = side * (0.3 + 0.25 * (t - 0.2) / 0.6);
        const double dot = side * 0.08 * (1.0 - (t - 0.2) / 0.6);
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            const QPointF at = bounds.center() + QPointF(std::cos(a), std::sin(a)) * spread;
            painter.setPen(Qt::NoPen);
            painter.setBrush(likeRed);
            painter.drawEllipse(at, dot, dot);
        }
    }
}

// A squiggle drawn from left to right as time runs.
void paintDraw(QPainter& painter, const QRectF& bounds, double t) {
    QPainterPath squiggle;
    const QRectF r = bounds.adjusted(6, 6, -6, -6);
    squiggle.moveTo(r.left(), r.center().y());
    for (int i = 1; i <= 24; ++i) {
        const double x = r.left() + r.width() * i / 24.0;
        squiggle.lineTo(x, r.center().y() - std::sin(i * M_PI / 6) * r.height() / 2);
    }
    const int shown = static_cast<int>(std::lround(t * 24));
    QPainterPath part;
    for (int i = 0; i <= shown && i < squiggle.elementCount(); ++i) {
        const QPointF p = squiggle.elementAt(i);
        i == 0 ? part.moveTo(p) : part.lineTo(p);
    }
    strokeDrawing(painter, part, 3);
}

}  // namespace

QPainterPath heartPath(const QRectF& box) {
    const double w = box.width(), h = box.height();
    const double x = box.x(), y = box.y();
    QPainterPath heart;
    heart.moveTo(x + w / 2, y + h);
    heart.cubicTo(x - w * 0.1, y + h * 0.55, x + w * 0.05, y - h * 0.05, x + w / 2, y + h * 0.25);
    heart.cubicTo(x + w * 0.95, y - h * 0.05, x + w * 1.1, y + h * 0.55, x + w / 2, y + h);
    return heart;
}

QIcon likeIcon() {
    QPixmap heart(40, 40);
    heart.fill(Qt::transparent);
    QPainter painter(&heart);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(heartPath(QRectF(4, 4, 32, 32)), likeRed);
    return QIcon(heart);
}

AnimationView::AnimationView(QString animation, QWidget* parent)
    : QWidget(parent), animation_(std::move(animation)), player_(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    player_->setObjectName("player");
    player_->setStartValue(0.0);
    player_->setEndValue(1.0);
    player_->setDuration(durationMs);
    connect(player_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(player_, &QVariantAnimation::finished, this, [this] {
        if (auto done = std::exchange(finished_, {})) done();
    });
}

void AnimationView::play(std::function<void()> finished) {
    player_->stop();
    finished_ = std::move(finished);
    if (animation_ != "like" && animation_ != "draw") {
        QTimer::singleShot(0, this, [this] {
            if (auto done = std::exchange(finished_, {})) done();
        });
        return;
    }
    player_->start();
}

void AnimationView::paintEvent(QPaintEvent*) {
    if (player_->state() != QAbstractAnimation::Running) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = player_->currentValue().toDouble();
    if (animation_ == "like") paintLike(painter, rect(), t);
    if (animation_ == "draw") paintDraw(painter, rect(), t);
}

void playLikeAnimation(QAbstractButton* button) {
    // One at a time: a second press while it plays keeps the first.
    if (!button || button->findChild<AnimationView*>("likeAnimation", Qt::FindDirectChildrenOnly)) return;
    const QIcon icon = button->icon();
    button->setIcon(QIcon());
    auto* view = new AnimationView(QStringLiteral("like"), button);
    view->setObjectName("likeAnimation");
    view->setGeometry(button->rect());
    view->show();
    QPointer<QAbstractButton> owner = button;
    view->play([owner, view, icon] {
        view->deleteLater();
        view->hide();
        if (owner) owner->setIcon(icon);
    });
}

}  // namespace tavrinox
