#include "ui/LogView.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <algorithm>

#include "ui/Theme.h"

namespace tavrinox {

namespace {
constexpr int margin = 8;
constexpr int controlWidth = 80;
constexpr int controlHeight = 20;
}  // namespace

LogView::LogView(QWidget* parent)
    : QWidget(parent),
      logTextView_(new QPlainTextEdit(this)),
      logsPopup_(new QComboBox(this)),
      clearButton_(new QPushButton(QStringLiteral("Clear"), this)) {
    logTextView_->setObjectName(QStringLiteral("logScrollView"));
    logTextView_->setFont(fixedPitchFont(12));
    // Clear background; the text wraps at the view's width and may grow
    // without limit.
    QPalette palette = logTextView_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    logTextView_->setPalette(palette);
    logTextView_->setBackgroundVisible(false);
    logTextView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    logTextView_->setMaximumBlockCount(0);
    logTextView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    logTextView_->resize(800, 700);
    resize(800 + 2 * margin, 700 + 3 * margin + controlHeight);
}

void LogView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    clearButton_->setGeometry(margin, margin, controlWidth, controlHeight);
    logsPopup_->setGeometry(clearButton_->geometry().right() + 1 + margin, margin, controlWidth,
                            controlHeight);
    const int top = logsPopup_->geometry().bottom() + 1 + margin;
    logTextView_->setGeometry(margin, top, std::max(0, width() - 2 * margin),
                              std::max(0, height() - margin - top));
}

}  // namespace tavrinox
