#include "reminders/views/RemindersActionListView.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "reminders/RemindersViewModel.h"
#include "reminders/views/RemindersStyle.h"
#include "ui/Theme.h"

namespace tavrinox {

RemindersActionItem::RemindersActionItem(QChar key, QString title, QString description, bool enabled,
                                         std::function<void()> action, QWidget* parent)
    : QWidget(parent),
      key_(key),
      title_(std::move(title)),
      description_(std::move(description)),
      enabled_(enabled),
      action_(std::move(action)) {
    setFixedHeight(90);
    setAccessibleName(title_);
    setAccessibleDescription(description_);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

void RemindersActionItem::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

void RemindersActionItem::enterEvent(QEnterEvent*) {
    if (enabled_) setSelected(true);
}

void RemindersActionItem::leaveEvent(QEvent*) {
    if (enabled_) setSelected(false);
}

void RemindersActionItem::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
}

void RemindersActionItem::mouseReleaseEvent(QMouseEvent* event) {
    const bool click =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click && enabled_ && action_) action_();
}

void RemindersActionItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(enabled_ ? 1.0 : disabledOpacity);
    const QColor white241(241, 241, 241);
    const QColor light(214, 214, 217);
    if (selected_) p.fillRect(rect(), QColor(71, 71, 82));
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor(71, 71, 82));
    if (selected_) p.fillRect(QRectF(0, 0, 2, height()), remindersGradient(QRectF(0, 0, 2, height())));

    // The 60-point content row, centred in the 90-point row.
    const double top = (height() - 60) / 2.0;
    const QRectF badge(26, top + 2 + 6, 16, 16);
    p.setPen(Qt::NoPen);
    p.setBrush(selected_ ? white241 : QColor(157, 157, 163));
    p.drawRoundedRect(badge, 4, 4);
    p.setPen(QColor(51, 51, 63));
    p.setFont(systemFont(10));
    p.drawText(badge, Qt::AlignCenter, QString(key_));

    const double textLeft = badge.right() + 16;
    const QFont titleFont = systemFont(14, QFont::DemiBold);
    const QFont descriptionFont = systemFont(11, QFont::Medium);
    const double titleHeight = QFontMetricsF(titleFont).height();
    p.setFont(titleFont);
    p.setPen(selected_ ? white241 : light);
    p.drawText(QRectF(textLeft, top + 6, width() - textLeft - 8, titleHeight),
               Qt::AlignLeft | Qt::AlignVCenter, title_);
    p.setFont(descriptionFont);
    p.setPen(selected_ ? light : QColor(116, 116, 128));
    p.drawText(QRectF(textLeft, top + 6 + titleHeight + 6, width() - textLeft - 8,
                      QFontMetricsF(descriptionFont).height()),
               Qt::AlignLeft | Qt::AlignVCenter, description_);
}

RemindersActionListView::RemindersActionListView(RemindersViewModel& model, QWidget* parent)
    : QWidget(parent) {
    using Action = RemindersViewModel::Action;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    struct Row {
        char key;
        const char* title;
        const char* description;
        Action action;
    };
    static const Row rows[] = {
        {'r', "Set Reminder", "Set reminder for this work", Action::reminder},
        {'s', "File", "File this window", Action::file},
        {'b', "Viewer", "Show window history in the viewer mode", Action::mnemix},
        {'a', "Show Reminders", "Show existing remiders", Action::reminders},
    };
    for (const Row& row : rows) {
        auto* item = new RemindersActionItem(
            QChar(row.key), QString::fromUtf8(row.title), QString::fromUtf8(row.description), true,
            [&model, action = row.action] { model.setSelectedAction(action); }, this);
        item->setObjectName(QStringLiteral("reminders-action-%1").arg(QChar(row.key)));
        layout->addWidget(item);
    }
    layout->addStretch(1);
}

}  // namespace tavrinox
