#include "timeline/slider/MnemixSliderController.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <functional>

#include "timeline/slider/MnemixSliderView.h"
#include "ui/ImageHelpers.h"
#include "ui/Theme.h"

namespace tavrinox {

namespace {

using mnemix::PlayerSpeed;

constexpr int kIndicatorLeft = 4;
constexpr int kIndicatorTop = 6;
constexpr int kIndicatorWidth = 56;
constexpr int kIndicatorHeight = 22;
constexpr int kArrowSide = 14;

// The direction images, drawn in place of the asset catalogue's: two
// filled triangles pointing the way frames play.
QPixmap playbackImage(bool forward) {
    return drawnImage(kArrowSide, [forward](QPainter& p) {
        p.setBrush(Qt::white);
        for (int i = 0; i < 2; ++i) {
            const qreal x0 = 1 + i * 6;
            QPainterPath triangle;
            if (forward) {
                triangle.moveTo(x0, 2);
                triangle.lineTo(x0 + 6, kArrowSide / 2.0);
                triangle.lineTo(x0, kArrowSide - 2);
            } else {
                triangle.moveTo(x0 + 6, 2);
                triangle.lineTo(x0, kArrowSide / 2.0);
                triangle.lineTo(x0 + 6, kArrowSide - 2);
            }
            triangle.closeSubpath();
            p.drawPath(triangle);
        }
    });
}

// The application's mark: the brand gradient in a rounded square.
QPixmap applicationIcon(int side) {
    return drawnImage(side, [side](QPainter& p) {
        QLinearGradient gradient(0, 0, side, side);
        gradient.setColorAt(0, QColor(104, 137, 255));
        gradient.setColorAt(1, QColor(255, 104, 186));
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawRoundedRect(QRectF(1, 1, side - 2, side - 2), side / 4.5, side / 4.5);
        p.setBrush(QColor(255, 255, 255, 230));
        p.drawEllipse(QRectF(side * 0.32, side * 0.32, side * 0.36, side * 0.36));
    });
}

}  // namespace

NavigationHintController::NavigationHintController(QWidget* parent) : QWidget(parent) {
    setObjectName("navigationHint");
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(hintWidth, hintHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    label_ = new QLabel(QStringLiteral("Click here to jump to \"Now\"\nor press [return]"), this);
    label_->setAlignment(Qt::AlignCenter);
    label_->setFont(systemFont(14));
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label_->setPalette(palette);
    label_->setGeometry(0, 0, hintWidth, hintHeight);
}

void NavigationHintController::paintEvent(QPaintEvent*) {
    // The popover's dark look.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 46), 1));
    p.setBrush(QColor(40, 40, 46, 245));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

MnemixSliderController::MnemixSliderController(MnemixSliderView* slider) : QObject(slider), slider_(slider) {
    setObjectName("sliderController");
    // The area over the icon that is tracked for hovering.
    controlsTrackingView_ = new QWidget(slider);
    controlsTrackingView_->setObjectName("controlsTrackingView");
    controlsTrackingView_->setGeometry(kIndicatorLeft, kIndicatorTop, kIndicatorWidth, kIndicatorHeight);
    controlsTrackingView_->setAttribute(Qt::WA_Hover);
    controlsTrackingView_->installEventFilter(this);

    appIcon_ = new QLabel(controlsTrackingView_);
    appIcon_->setObjectName("appIcon");
    appIcon_->setGeometry(0, 0, kIndicatorHeight, kIndicatorHeight);
    appIcon_->setPixmap(applicationIcon(kIndicatorHeight));

    playbackIndicator_ = new LayerBackedView(controlsTrackingView_);
    playbackIndicator_->setObjectName("playbackIndicator");
    playbackIndicator_->setGeometry(0, 0, kIndicatorWidth, kIndicatorHeight);
    playbackIndicator_->setBackgroundColor(QColor(59, 54, 63));
    playbackIndicator_->setCornerRadius(kIndicatorHeight / 2.0);
    playbackIndicator_->setAttribute(Qt::WA_TransparentForMouseEvents);
    playbackIcon_ = new QLabel(playbackIndicator_);
    playbackIcon_->setObjectName("playbackIcon");
    playbackIcon_->setGeometry(8, (kIndicatorHeight - kArrowSide) / 2, kArrowSide, kArrowSide);
    playbackLabel_ = new QLabel(playbackIndicator_);
    playbackLabel_->setObjectName("playbackLabel");
    playbackLabel_->setGeometry(8 + kArrowSide + 3, 0, kIndicatorWidth - (8 + kArrowSide + 3) - 4,
                                kIndicatorHeight);
    playbackLabel_->setFont(systemFont(11, QFont::DemiBold));
    QPalette palette = playbackLabel_->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    playbackLabel_->setPalette(palette);
    playbackIndicator_->hide();

    // The thin edge over the slider's top while the intervals bar stands
    // above it.
    roundedThinTop_ = new QWidget(slider);
    roundedThinTop_->setObjectName("roundedThinTop");
    roundedThinTop_->setAutoFillBackground(true);
    QPalette thin = roundedThinTop_->palette();
    thin.setColor(QPalette::Window, QColor(255, 255, 255, 40));
    roundedThinTop_->setPalette(thin);
    roundedThinTop_->setAttribute(Qt::WA_TransparentForMouseEvents);
    roundedThinTop_->setGeometry(20, 0, std::max(0, slider->width() - 40), 1);
    slider->installEventFilter(this);
    controlsTrackingView_->raise();
}

MnemixSliderController::~MnemixSliderController() {
    closeHint();
}

void MnemixSliderController::setKnobText(const QString& text) {
    if (slider_) slider_->setKnobText(text);
}

const char* MnemixSliderController::playbackImageName(PlayerSpeed speed) {
    if (speed == PlayerSpeed::paused) return "";
    return static_cast<int>(speed) < 0 ? "T52MnemixPlayBackward" : "T52MnemixPlayForward";
}

QString MnemixSliderController::playbackLabelText(PlayerSpeed speed) {
    if (speed == PlayerSpeed::paused) return {};
    return QString::number(std::abs(static_cast<int>(speed))) + QLatin1Char('x');
}

void MnemixSliderController::updatePlaybackIndicator() {
    if (speed == PlayerSpeed::paused) {
        playbackIndicator_->hide();
        appIcon_->show();
        return;
    }
    playbackIndicator_->show();
    appIcon_->hide();
    const bool forward = static_cast<int>(speed) > 0;
    playbackIcon_->setPixmap(playbackImage(forward));
    playbackIcon_->setProperty("imageName", QString::fromLatin1(playbackImageName(speed)));
    playbackLabel_->setText(playbackLabelText(speed));
}

void MnemixSliderController::setIntervalsBarHidden(bool hidden) {
    roundedBackTop_ = hidden ? 0 : roundedBackTopWithBar;
    roundedThinTop_->setVisible(!hidden);
    if (slider_) {
        slider_->scale()->setMarksTopPadding(hidden ? marksTopPaddingWithoutBar : 0);
        slider_->scale()->update();
    }
}

void MnemixSliderController::mouseEntered() {
    if (iconHoverPopover_ || speed != PlayerSpeed::paused) return;
    auto* hint = new NavigationHintController();
    hint->setAttribute(Qt::WA_DeleteOnClose);
    // Below the icon area when the screen has room, else above it.
    const QRect anchor(controlsTrackingView_->mapToGlobal(QPoint(0, 0)), controlsTrackingView_->size());
    const QScreen* screen = controlsTrackingView_->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    int top = anchor.bottom() + 1 + 4;
    if (screen && top + hint->height() > available.bottom()) top = anchor.top() - 4 - hint->height();
    int left = anchor.center().x() - hint->width() / 2;
    if (screen)
        left =
            std::clamp(left, available.left(), std::max(available.left(), available.right() - hint->width()));
    hint->move(left, top);
    hint->show();
    iconHoverPopover_ = hint;
}

void MnemixSliderController::mouseExited() {
    closeHint();
}

void MnemixSliderController::closeHint() {
    if (iconHoverPopover_) iconHoverPopover_->close();
    iconHoverPopover_ = nullptr;
}

bool MnemixSliderController::mouseDown(QPoint inTrackingView) {
    if (speed != PlayerSpeed::paused || appIcon_->isHidden()) return false;
    if (!appIcon_->geometry().contains(inTrackingView)) return false;
    closeHint();
    if (reloadFrames) reloadFrames();
    return true;
}

bool MnemixSliderController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == slider_ && event->type() == QEvent::Resize) {
        roundedThinTop_->setGeometry(20, 0, std::max(0, slider_->width() - 40), 1);
        return false;
    }
    if (watched != controlsTrackingView_) return false;
    switch (event->type()) {
        case QEvent::Enter:
            mouseEntered();
            break;
        case QEvent::Leave:
            mouseExited();
            break;
        case QEvent::MouseButtonPress:
            if (auto* mouse = static_cast<QMouseEvent*>(event);
                mouse->button() == Qt::LeftButton && mouseDown(mouse->position().toPoint()))
                return true;
            break;
        default:
            break;
    }
    return false;
}

}  // namespace tavrinox
