#pragma once

#include <QIcon>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace tavrinox {

// A short line of advice over the timeline with an optional icon and a
// button that dismisses it. The timeline places it and decides when it
// shows. Main thread only.
class HintViewController : public QWidget {
public:
    explicit HintViewController(QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    QLabel* icon() const { return icon_; }
    QPushButton* dismissButton() const { return dismissButton_; }
    void setText(const QString& text);
    void setImage(const std::optional<QIcon>& image);
    // The space before the icon; 3 without an image.
    int iconLeading() const { return iconLeading_; }
    void setIconLeading(int leading);

    // Runs when the user dismisses the hint.
    std::function<void()> dismissBlock;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout();
    QLabel* icon_;
    QLabel* label_;
    QPushButton* dismissButton_;
    int iconLeading_ = 12;
};

}  // namespace tavrinox
