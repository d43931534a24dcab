#include "PageControl.h"

#include <QGraphicsOpacityEffect>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <cstdio>

#include "OnboardingControls.h"

namespace tavrinox {

class PageControlKnobView : public QWidget {
public:
    enum class Status { hover, selected, inactive, done };

    PageControlKnobView(int id, QWidget* parent) : QWidget(parent), id(id) {
        setObjectName(QStringLiteral("page-knob-%1").arg(id));
        setCursor(Qt::PointingHandCursor);
    }

    QColor circleBackgroundColor;
    double circleBorderWidth = 0;
    QColor doneStateColor;
    QColor circleBorderColor;
    QColor circleSelectedColor;
    QColor circleHoverBorderColor = Qt::red;
    double circleInsetPercent = 0;
    Status currentStatus = Status::inactive;
    const int id;
    std::function<void(int)> selected;

    void setStatus(Status status) {
        restingStatus_ = status;
        if (currentStatus != Status::hover) currentStatus = status;
        setAccessibleDescription(status == Status::selected ? "selected"
                                 : status == Status::done   ? "done"
                                                            : "inactive");
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF bounds = rect();
        const double b = circleBorderWidth;
        p.setBrush(circleBackgroundColor);
        p.drawEllipse(bounds.adjusted(b, b, -b, -b));
        const double inset = bounds.width() * circleInsetPercent / 100;
        const QRectF r = bounds.adjusted(inset, inset, -inset, -inset);
        const QColor disabled = palette().color(QPalette::Disabled, QPalette::Text);
        switch (currentStatus) {
            case Status::selected:
                p.setBrush(circleBackgroundColor);
                p.drawEllipse(r);
                p.setBrush(isEnabled() ? QColor(Qt::white) : disabled);
                p.drawEllipse(bounds.adjusted(2, 2, -2, -2));
                p.setBrush(isEnabled() ? circleSelectedColor : disabled);
                p.drawEllipse(bounds.adjusted(4, 4, -4, -4));
                break;
            case Status::inactive:
                p.setBrush(circleBackgroundColor);
                p.drawEllipse(r);
                break;
            case Status::done:
                p.setBrush(doneStateColor);
                p.drawEllipse(r);
                break;
            case Status::hover:
                // A zero width is the thinnest line.
                p.setBrush(Qt::NoBrush);
                p.setPen(QPen(circleHoverBorderColor, b));
                p.drawEllipse(bounds.adjusted(b, b, -b, -b));
                break;
        }
    }

    // The pointer over the knob shows the hover look; leaving brings back
    // the state the page control gave it meanwhile.
    void enterEvent(QEnterEvent*) override {
        currentStatus = Status::hover;
        update();
    }
    void leaveEvent(QEvent*) override {
        currentStatus = restingStatus_;
        update();
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && selected) selected(id);
    }

private:
    Status restingStatus_ = Status::inactive;
};

class PageControlDashView : public QWidget {
public:
    enum class Status { active, inactive };

    PageControlDashView(int id, QWidget* parent) : QWidget(parent), id(id) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    QColor backgroundColor = QColor::fromRgbF(0.486f, 0.969f, 0.62f);
    QColor inactiveBackgroundColor = QColor::fromRgbF(0.769f, 0.769f, 0.769f);
    double lineWidth = 1;
    Status currentStatus = Status::inactive;
    const int id;

    void setStatus(Status status) {
        currentStatus = status;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(
            QPen(currentStatus == Status::active ? backgroundColor : inactiveBackgroundColor, lineWidth));
        p.drawLine(QPointF(0, height() / 2.0), QPointF(width(), height() / 2.0));
    }
};

namespace {

using PageKnobStatus = PageControlKnobView::Status;
using PageDashStatus = PageControlDashView::Status;

PageKnobStatus knobStatus(int id, int selected) {
    if (id == selected) return PageKnobStatus::selected;
    return id < selected ? PageKnobStatus::done : PageKnobStatus::inactive;
}

QRect knobFrame(double x, double y, double w, double h) {
    return QRect(qRound(x), qRound(y), qRound(x + w) - qRound(x), qRound(y + h) - qRound(y));
}

}  // namespace

PageControl::PageControl(QWidget* parent) : QWidget(parent), viewBackgroundColor(onboardingBackground()) {
    updateViewStyle();
    updateKnobStyle();
}

void PageControl::setSelectedPage(int v) {
    selectedPage_ = v % pageCount();
    for (auto* knob : pages_) knob->setStatus(knobStatus(knob->id, v));
    for (auto* dash : dashes_)
        dash->setStatus(dash->id >= v ? PageDashStatus::inactive : PageDashStatus::active);
}

void PageControl::setEnabled(bool enabled) {
    QWidget::setEnabled(enabled);
    if (enabled) {
        setGraphicsEffect(nullptr);
    } else {
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(0.7);
        setGraphicsEffect(dim);
    }
    updateKnobStyle();
}

void PageControl::knobSelected(int id) {
    if (!isEnabled()) return;
    setSelectedPage(id);
    if (!isSignalConnected(QMetaMethod::fromSignal(&PageControl::action))) {
        std::printf("Are you sure you didn't forget to connect an action to this control?\n");
        std::fflush(stdout);
        return;
    }
    emit action();
}

void PageControl::setupKnobs() {
    for (auto* knob : pages_) delete knob;
    for (auto* dash : dashes_) delete dash;
    pages_.clear();
    dashes_.clear();
    const double h = height();
    const double w = width();
    const int n = pageCount();
    const double d = (100 - insetKnobHeight) / 100 * h;
    double first = 0;
    double step = 0;
    if (distributeHorizontaly) {
        const double gap = (w - n * d) / (n + 1);
        first = gap;
        step = d + gap;
    } else {
        const double row = (n - 1) * distanceBetweenKnobs + n * d;
        first = (w - row) / 2;
        step = d + distanceBetweenKnobs;
    }
    for (int i = 0; i < n; ++i) {
        const double x = first + i * step;
        auto* knob = new PageControlKnobView(i, this);
        knob->setGeometry(knobFrame(x, (h - d) / 2, d, d));
        styleKnob(knob);
        knob->selected = [this](int id) { knobSelected(id); };
        knob->setStatus(knobStatus(i, selectedPage_));
        knob->show();
        pages_.push_back(knob);
        if (i < n - 1) {
            auto* dash = new PageControlDashView(i, this);
            dash->setGeometry(knobFrame(x + d, (h - d) / 4, step, d));
            styleDash(dash);
            dash->setStatus(selectedPage_ <= i ? PageDashStatus::inactive : PageDashStatus::active);
            dash->show();
            // Each knob lies above the dash before it.
            dash->stackUnder(knob);
            dashes_.push_back(dash);
        }
    }
}

void PageControl::updateKnobStyle() {
    for (auto* knob : pages_) styleKnob(knob);
    for (auto* dash : dashes_) styleDash(dash);
}

void PageControl::styleKnob(PageControlKnobView* knob) {
    knob->circleBackgroundColor = circleBackgroundColor;
    knob->circleSelectedColor = circleSelectedColor;
    knob->circleBorderColor = circleBorderColor;
    knob->circleBorderWidth = circleBorderWidth;
    knob->circleHoverBorderColor = circleHoverBorderColor;
    knob->circleInsetPercent = circleInsetPercent;
    knob->doneStateColor = doneStateColor;
    knob->setEnabled(isEnabled());
    knob->update();
}

void PageControl::styleDash(PageControlDashView* dash) {
    dash->backgroundColor = doneStateColor;
    dash->lineWidth = dashHeight;
    dash->inactiveBackgroundColor = circleBackgroundColor;
    dash->update();
}

void PageControl::updateViewStyle() {
    update();
}

void PageControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(viewBorderWidth > 0 ? QPen(viewBorderColor, viewBorderWidth) : Qt::NoPen);
    p.setBrush(viewBackgroundColor);
    p.drawRoundedRect(QRectF(rect()), viewCornerRadius, viewCornerRadius);
}

}  // namespace tavrinox
