#pragma once

#include <QColor>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace tavrinox {

// A menu row with an icon, a label and an optional hint (such as the key
// that triggers it), lit while the pointer is over it, with the
// pointing-hand cursor. The owner fills the three fields; `leading` is the
// offset of the content, 16 unless the owner sets it (0 for rows without
// an icon). Main thread only.
class SettingsCell : public QWidget {
    Q_OBJECT
public:
    explicit SettingsCell(QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    QLabel* icon() const { return icon_; }
    // Hidden until the owner shows it.
    QLabel* hint() const { return hint_; }
    int leading() const;
    void setLeading(int offset);
    // The width that shows the shown parts whole (a long label otherwise
    // gives way to the hint).
    int fittingWidth() const;

    static QColor hoverColor() { return QColor(107, 107, 119); }
    bool isHovered() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Tests where the pointer is now: a row that moved away from under it
    // (a scroll) goes plain, one that came under it lights up.
    void updateTrackingAreas();
    // A scroll moves a container, not the row: the row hears of the moves
    // of everything between it and its window.
    void watchAncestors();
    void installTrackingArea();
    void setHovered(bool hovered);

    QHBoxLayout* layout_;
    QLabel* icon_;
    QLabel* label_;
    QLabel* hint_;
    int leading_ = 16;
    bool hovered_ = false;
};

}  // namespace tavrinox
