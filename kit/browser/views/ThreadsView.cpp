#include "browser/views/ThreadsView.h"

#include <QResizeEvent>
#include <cstdio>

#include "browser/BrowserTreesViewModel.h"
#include "browser/views/BrowserTreesView.h"

namespace mnemix {

ThreadsView::ThreadsView(QWidget* parent)
    : QWidget(parent),
      browserTreesView_(new BrowserTreesView(BrowserTreesViewModel::shared(), QString(), this)) {}

ThreadsView::~ThreadsView() {
    std::fputs("ThreadsView:deinit\n", stdout);
    std::fflush(stdout);
}

// Left +8, right -8, top -8, bottom -8 against this view's edges.
void ThreadsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    browserTreesView_->setGeometry(8, -8, std::max(width() - 16, 0), height());
}

}  // namespace mnemix
