#pragma once

#include <QColor>
#include <QWidget>
#include <vector>

namespace tavrinox {

class PageControlKnobView;
class PageControlDashView;

// The onboarding's step indicator: one round knob per page joined by thin
// dashes; pages before the selected one show as done. A knob click selects
// its page and emits action(). Main thread only.
class PageControl : public QWidget {
    Q_OBJECT
public:
    explicit PageControl(QWidget* parent = nullptr);

    double distanceBetweenKnobs = 6;
    double insetKnobHeight = 0;
    QColor circleBackgroundColor = QColor::fromRgbF(0.92f, 0.92f, 0.92f);
    double circleBorderWidth = 0;
    QColor circleBorderColor = QColor::fromRgbF(0.8f, 0.8f, 0.8f);
    QColor doneStateColor = QColor::fromRgbF(0.486f, 0.969f, 0.62f);
    QColor circleSelectedColor = QColor::fromRgbF(0.306f, 0.824f, 0.341f);
    QColor circleHoverBorderColor = QColor::fromRgbF(0.75f, 0.75f, 0.75f);
    double circleInsetPercent = 0;
    QColor viewBorderColor = QColor::fromRgbF(0.8f, 0.8f, 0.8f);
    double viewBorderWidth = 0;
    double dashHeight = 1;
    QColor viewBackgroundColor;
    double viewCornerRadius = 5;
    // At least 1; a smaller count builds one knob.
    int numberOfPages = 5;
    bool distributeHorizontaly = true;

    int selectedPage() const { return selectedPage_; }
    // Stores v modulo the page count; the knobs' states come from v itself.
    void setSelectedPage(int v);
    void setEnabled(bool enabled);

    void setupKnobs();
    void updateKnobStyle();
    void updateViewStyle();

signals:
    void action();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void knobSelected(int id);
    void styleKnob(PageControlKnobView* knob);
    void styleDash(PageControlDashView* dash);
    int pageCount() const { return numberOfPages < 1 ? 1 : numberOfPages; }

    int selectedPage_ = 0;
    std::vector<PageControlKnobView*> pages_;
    std::vector<PageControlDashView*> dashes_;
};

}  // namespace tavrinox
