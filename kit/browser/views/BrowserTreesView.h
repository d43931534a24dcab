#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <string>

class QEnterEvent;
class QHideEvent;
class QLineEdit;
class QMouseEvent;
class QPushButton;
class QScrollArea;
class QShowEvent;
class QSlider;
class QVBoxLayout;

namespace mnemix {

class BrowserTreesViewModel;

// A text on a background that is yellow while the pointer is over it and
// the text background colour otherwise; a click emits clicked().
class HoverTextView : public QLabel {
    Q_OBJECT

public:
    explicit HoverTextView(const QString& text, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHovering(bool hovering);
};

// The block of one visit: links to its related visits, its times, title,
// focus, address, focus time, tree, raw record and history. Shows the visit
// as the model gives it (as it was at the model's moment in the modes now
// and date). Its own [show]/[hide] and history states start off.
class VisitView : public QWidget {
    Q_OBJECT

public:
    VisitView(BrowserTreesViewModel& model, std::int64_t id, QWidget* parent = nullptr);

    // Builds the block again from the model (queued: a click may ask for it
    // from inside the widget it replaces).
    void refresh();

private:
    void rebuild();

    BrowserTreesViewModel& model_;
    const std::int64_t id_;
    bool showHistory_ = false;
    bool dumped_ = false;
    bool refreshQueued_ = false;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
    // What the content shows; an unchanged block is not built again, so
    // the pointer's hover stays where it is.
    std::string shown_;
};

// The visit list of the model's current mode, with the mode line, the
// filter field (committed with Return) or, in the date mode, the date
// slider. Coming on screen it loads the model and opens its recalculation
// gate; leaving the screen closes the gate and returns to the mode now.
class BrowserTreesView : public QWidget {
    Q_OBJECT

public:
    BrowserTreesView(BrowserTreesViewModel& model, const QString& filterTerm, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void scheduleRefresh();
    void refresh();
    void sliderMoved(int value);

    BrowserTreesViewModel& model_;
    bool refreshQueued_ = false;
    QWidget* loading_;
    QWidget* loaded_;
    QLabel* modeLine_;
    QPushButton* modeButton_;
    QSlider* slider_;
    QLineEdit* filter_;
    QScrollArea* scroll_;
    QVBoxLayout* list_;
    std::map<std::int64_t, VisitView*> visitViews_;
};

}  // namespace mnemix
