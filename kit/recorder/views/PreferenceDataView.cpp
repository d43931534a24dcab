#include "recorder/views/PreferenceDataView.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "recorder/PreferenceData.h"

namespace mnemix {

PreferenceDataView::PreferenceDataView(PreferenceData& model, QWidget* parent)
    : QWidget(parent), model_(model), label_(new QLabel(this)) {
    auto* stack = new QVBoxLayout(this);
    stack->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    stack->addWidget(label_, 0, Qt::AlignLeading);
    label_->installEventFilter(this);
    connect(&model_, &PreferenceData::recorderPreferencesChanged, this, &PreferenceDataView::update);
    update();
}

QString PreferenceDataView::text() const {
    return label_->text();
}

void PreferenceDataView::update() {
    label_->setText(
        QStringLiteral("ignoreIncognitoBrowserWindows: ") +
        (model_.ignoreIncognitoBrowserWindows() ? QStringLiteral("true") : QStringLiteral("false")));
}

bool PreferenceDataView::eventFilter(QObject* watched, QEvent* event) {
    // A tap: the release of the left button over the text.
    if (watched == label_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        label_->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        model_.setIgnoreIncognitoBrowserWindows(!model_.ignoreIncognitoBrowserWindows());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PreferenceDataView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.observeDefaults();
}

void PreferenceDataView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_.stopObservingDefaults();
}

}  // namespace mnemix
