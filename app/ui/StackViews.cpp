#include "ui/StackViews.h"

#include <QBoxLayout>
#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <algorithm>

namespace tavrinox {

void replaceArrangedSubviews(QBoxLayout& stack, const std::vector<QWidget*>& views, int stretch) {
    while (QLayoutItem* item = stack.takeAt(0)) {
        QWidget* old = item->widget();
        delete item;
        if (!old || std::find(views.begin(), views.end(), old) != views.end()) continue;
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    for (QWidget* view : views) {
        stack.addWidget(view, stretch);
        view->show();
    }
}

QFrame* dividerLine(const QColor& color, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color);
    line->setPalette(palette);
    return line;
}

}  // namespace tavrinox
