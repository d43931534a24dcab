#include "recorder/views/FocusDataView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "recorder/FocusData.h"

namespace mnemix {

namespace {

QString quoted(const std::string& text) {
    QString escaped = QString::fromStdString(text);
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

}  // namespace

FocusDataView::FocusDataView(FocusDataViewModel& focusData, QWidget* parent)
    : QWidget(parent), focusData_(focusData), data_(new QLabel(this)), window_(new QLabel(this)) {
    // Centred both ways: stretch above and below, each line as wide as the
    // pane with its text centred, so a long answer wraps at the pane's width.
    auto* stack = new QVBoxLayout(this);
    stack->addStretch(1);
    for (QLabel* label : {data_, window_}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        stack->addWidget(label);
    }
    stack->addStretch(1);
    connect(&focusData_, &FocusDataViewModel::dataChanged, this, &FocusDataView::update);
    connect(&focusData_, &FocusDataViewModel::focusWindowIDChanged, this, &FocusDataView::update);
    update();
}

QString FocusDataView::dataText() const {
    return data_->text();
}

QString FocusDataView::windowText() const {
    return window_->text();
}

QString FocusDataView::text(const std::map<std::string, std::string>& data) {
    if (data.empty()) return QStringLiteral("[:]");
    QStringList pairs;
    for (const auto& [key, value] : data) pairs << quoted(key) + QStringLiteral(": ") + quoted(value);
    return QLatin1Char('[') + pairs.join(QStringLiteral(", ")) + QLatin1Char(']');
}

void FocusDataView::update() {
    data_->setText(text(focusData_.data()));
    const auto id = focusData_.focusWindowID();
    window_->setText(QStringLiteral("cgWindowID: ") + (id ? QString::number(*id) : QStringLiteral("-")));
}

}  // namespace mnemix
