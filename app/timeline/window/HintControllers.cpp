#include "timeline/window/HintControllers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace tavrinox {
namespace {

// White text on a dark rounded panel, as the timeline's other hints.
void styleHint(QWidget* view) {
    view->setAttribute(Qt::WA_StyledBackground, true);
    view->setStyleSheet(
        QStringLiteral("background-color: rgba(0, 0, 0, 160); border-radius: 8px; color: white;"));
}

}  // namespace

OverviewHintController::OverviewHintController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("overviewHint"));
    styleHint(this);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("overviewHintLabel"));
    label_->setStyleSheet(QStringLiteral("background: transparent; font-size: 15px;"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->addWidget(label_);
}

void OverviewHintController::hideHint() {
    hide();
    setParent(nullptr);
    deleteLater();
}

LoadingHintController::LoadingHintController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("loadingHint"));
    styleHint(this);
    indicator_ = new QProgressBar(this);
    indicator_->setObjectName(QStringLiteral("loadingIndicator"));
    indicator_->setTextVisible(false);
    indicator_->setFixedSize(80, 6);
    // An empty range is the busy animation.
    indicator_->setRange(0, 0);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->addWidget(indicator_);
}

SearchHintController::SearchHintController(std::function<void()> clearSearchAndFilters, QWidget* parent)
    : QWidget(parent), clearSearchAndFilters_(std::move(clearSearchAndFilters)) {
    setObjectName(QStringLiteral("searchHint"));
    styleHint(this);
    label_ = new QLabel(tr("Showing search results"), this);
    label_->setObjectName(QStringLiteral("searchHintLabel"));
    label_->setStyleSheet(QStringLiteral("background: transparent;"));
    cancelButton_ = new QPushButton(tr("Cancel search"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelSearch"));
    cancelButton_->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: rgba(255, 255, 255, 40); border-radius: 6px; padding: 3px 10px; }"));
    connect(cancelButton_, &QPushButton::clicked, this, &SearchHintController::cancelSearch);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 8, 10, 8);
    layout->setSpacing(12);
    layout->addWidget(label_);
    layout->addWidget(cancelButton_);
}

void SearchHintController::cancelSearch() {
    if (clearSearchAndFilters_) clearSearchAndFilters_();
    hide();
}

}  // namespace tavrinox
