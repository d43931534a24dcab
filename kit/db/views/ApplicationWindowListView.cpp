#include "db/views/ApplicationWindowListView.h"

#include <QListWidget>
#include <QVBoxLayout>

#include "db/AppIcon.h"

namespace mnemix {

ApplicationWindowListView::ApplicationWindowListView(ApplicationWindowViewModel& model, QWidget* parent,
                                                     IconOfWindow iconOfWindow)
    : QWidget(parent),
      model_(model),
      iconOfWindow_(iconOfWindow ? std::move(iconOfWindow)
                                 : IconOfWindow([](std::uint32_t number) { return appIcon(number); })),
      list_(new QListWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    connect(&model_, &ApplicationWindowViewModel::windowsChanged, this, &ApplicationWindowListView::reload);
}

void ApplicationWindowListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.start();
    reload();
}

void ApplicationWindowListView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_.stop();
}

void ApplicationWindowListView::reload() {
    list_->clear();
    for (const auto& window : model_.windows()) {
        auto* item = new QListWidgetItem(applicationWindowListText(window), list_);
        if (auto icon = iconOfWindow_(window.number())) item->setIcon(*icon);
    }
}

QString applicationWindowListText(const ::ApplicationWindowPB& window) {
    QString text = QString::number(window.number()) + ' ' + QString::fromStdString(window.name());
    if (window.has_stateopt()) text += QStringLiteral(" [%1]").arg(window.stateopt());
    return text;
}

}  // namespace mnemix
