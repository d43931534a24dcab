#pragma once

#include <QWidget>

class QResizeEvent;

namespace mnemix {

class BrowserTreesView;

// The visit list of BrowserTreesViewModel::shared() as a plain widget for
// any window: the list sits 8 points in from the left and right edges, 8
// points above the bottom edge and reaches 8 points above the top edge.
class ThreadsView : public QWidget {
    Q_OBJECT

public:
    explicit ThreadsView(QWidget* parent = nullptr);
    ~ThreadsView() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    BrowserTreesView* browserTreesView_;
};

}  // namespace mnemix
